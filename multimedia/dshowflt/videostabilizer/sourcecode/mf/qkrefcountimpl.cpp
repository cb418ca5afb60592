/*
 * The count starts at 0, so an owner calls AddRef before Release.
 */
#include "qkrefcountimpl.h"

long CQKRefCountImpl::AddRef() { return ++m_nRefCount; }

long CQKRefCountImpl::Release() {
    const long count = --m_nRefCount;
    if (count == 0) delete this;
    return count;
}
