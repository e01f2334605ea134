/*
 * Keeps one process-wide list of class descriptors and answers type questions from it. Static
 * registrars add descriptors during start-up; name lookups scan the list under its mutex, while
 * ancestry checks follow the base-class links and need no lock.
 */
#include "platform/core/Object.h"

#include <cstring>
#include <mutex>

namespace {
struct Registry {
  std::mutex mutex;
  std::vector<CRuntimeClass*> classes;
};
// Never destroyed, so that lookups from threads still running at exit are safe.
Registry& registry() {
  // Built on first use, so registrars in different source files may run in any order.
  static Registry& r = *new Registry;
  return r;
}
}  // namespace

CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr, nullptr};
static CRuntimeClassRegistrar _zarnsp_register_CObject(&CObject::classCObject);

CRuntimeClassRegistrar::CRuntimeClassRegistrar(CRuntimeClass* pClass) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.classes.push_back(pClass);
}

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBase) const {
  // The walk starts at this class, so a class counts as derived from itself; a null pBase gives
  // false.
  for (const CRuntimeClass* c = this; c != nullptr; c = c->GetBaseClass())
    if (c == pBase) return true;
  return false;
}

CRuntimeClass* CRuntimeClass::FromName(const char* name) {
  if (name == nullptr) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // If two classes share a name, the one registered first wins.
  for (CRuntimeClass* c : r.classes)
    if (std::strcmp(c->m_lpszClassName, name) == 0) return c;
  return nullptr;
}

CObject* CRuntimeClass::CreateObject(const char* name) {
  CRuntimeClass* c = FromName(name);
  // The registry lock is already released here, so the new object's constructor may use the
  // registry itself.
  return c ? c->CreateObject() : nullptr;
}

std::vector<CRuntimeClass*> CRuntimeClass::AllClasses() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.classes;
}

CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

bool CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }
