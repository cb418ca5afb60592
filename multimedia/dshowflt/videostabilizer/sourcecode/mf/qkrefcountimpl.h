// A minimal reference-counted base for records that live under one lock:
// the count is a plain integer, not an interlocked one.
#pragma once

class CQKRefCountImpl {
public:
    CQKRefCountImpl() = default;
    virtual ~CQKRefCountImpl() = default;

    CQKRefCountImpl(const CQKRefCountImpl&) = delete;
    CQKRefCountImpl& operator=(const CQKRefCountImpl&) = delete;

    long AddRef();
    // Destroys the object when the count reaches 0.
    long Release();

private:
    long m_nRefCount = 0;
};
