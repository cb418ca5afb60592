// Receiver of MyAttributes' change notices. A plain abstract class, not a COM
// interface: the store holds it without a reference.
#pragma once

#include <windows.h>

class MyAttributesCallback {
public:
    // Called after a write, or a group of writes between LockStore and
    // UnlockStore, once the store's lock is released.
    virtual HRESULT AttributesChanged() = 0;

protected:
    ~MyAttributesCallback() = default;
};
