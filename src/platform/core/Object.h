// Runtime classes: type identity, IsKindOf and dynamic creation by class or by name.
#pragma once

#include <functional>
#include <vector>

class CObject;

// Describes one class. Instances are static objects made by the IMPLEMENT_
// macros; they register themselves at start-up, so every class of the library
// can be found by name. Lookups are thread-safe once static initialisation
// has finished.
struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  CObject* (*m_pfnCreateObject)();  // null when the class is not dynamically creatable
  CRuntimeClass* (*m_pfnGetBaseClass)();

  // A new object of this class, or null when the class cannot be created.
  CObject* CreateObject() const;
  bool IsDerivedFrom(const CRuntimeClass* pBase) const;
  CRuntimeClass* GetBaseClass() const { return m_pfnGetBaseClass ? m_pfnGetBaseClass() : nullptr; }

  // The registered class of this name, or null.
  static CRuntimeClass* FromName(const char* name);
  // A new object of the named class, or null when unknown or not creatable.
  static CObject* CreateObject(const char* name);
  // Every registered class, in registration order.
  static std::vector<CRuntimeClass*> AllClasses();
};

// Registers a runtime class; used by the IMPLEMENT_ macros only.
struct CRuntimeClassRegistrar {
  explicit CRuntimeClassRegistrar(CRuntimeClass* pClass);
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual CRuntimeClass* GetRuntimeClass() const;
  bool IsKindOf(const CRuntimeClass* pClass) const;

  static CRuntimeClass classCObject;
  static CRuntimeClass* GetThisClass() { return &classCObject; }

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

#define DECLARE_DYNAMIC(class_name)                                   \
 public:                                                              \
  static CRuntimeClass class##class_name;                             \
  static CRuntimeClass* GetThisClass() { return &class##class_name; } \
  CRuntimeClass* GetRuntimeClass() const override { return &class##class_name; }

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define ZARNSP_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnNew)                                  \
  CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), pfnNew, \
                                                 &base_class_name::GetThisClass};                           \
  static CRuntimeClassRegistrar _zarnsp_register_##class_name(&class_name::class##class_name);

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  ZARNSP_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)         \
  CObject* class_name::CreateObject() { return new class_name; } \
  ZARNSP_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, &class_name::CreateObject)
