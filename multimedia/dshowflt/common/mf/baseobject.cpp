/*
 * Keeps the count of module references in one atomic, so that threads can change it without a
 * lock.
 */
#include "baseobject.h"

#include <atomic>

namespace MediaFoundationSamples {

namespace {
std::atomic<LONG> g_nModuleReferences{0};
}

void BaseObject::AddModuleReference() { ++g_nModuleReferences; }

void BaseObject::ReleaseModuleReference() { --g_nModuleReferences; }

LONG BaseObject::ModuleReferenceCount() { return g_nModuleReferences.load(); }

}  // namespace MediaFoundationSamples
