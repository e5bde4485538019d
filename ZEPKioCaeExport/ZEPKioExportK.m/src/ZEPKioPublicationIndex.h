// What placing assembly publications looks up in the EAF document, kept for
// one product-structure run so that a publication costs no scan of the
// whole document.
//
// The lookups give what a scan of the document would give at that moment,
// because of how the writers build it: every "Assembly" element is appended
// to the "Assemblies" section when it is made, so the order of indexing is
// document order, and its "CompId" never changes. An assembly's "Instance"
// elements are all written before any publication is placed. Below an
// instance, only the placing adds "Publications" and "AssemblyPublication"
// elements. Elements the index did not hand out are not known to it, and the
// callers then scan as before.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "KRNBase.h"
#include "KRNXMLDOM.h"

class ZEPKioPublicationIndex {
 public:
  struct Publications {
    KRNIDOMElement_var element;  // null until the first publication is attached
    int count = 0;               // "AssemblyPublication" elements below it
  };

  // The element must carry its "CompId" already.
  void AddAssembly(const KRNIDOMElement_var& assembly);
  // The first indexed "Assembly" element with that "CompId", or null.
  KRNIDOMElement_var FindAssembly(const KRNUnicodeString& compId) const;
  // False when the element is no indexed assembly. Otherwise found is the
  // first "Instance" below it with that "Uid", or null.
  bool FindInstance(KRNIDOMElement* assembly, const KRNUnicodeString& uid, KRNIDOMElement_var& found);
  // The record of an instance FindInstance handed out, or null.
  Publications* PublicationsOf(KRNIDOMElement* instance);

 private:
  struct Assembly {
    KRNIDOMElement_var element;
    bool scanned = false;
    std::unordered_map<std::string, KRNIDOMElement_var> instancesByUid;  // the first of each Uid
  };

  std::vector<Assembly> m_Assemblies;  // in document order
  std::unordered_map<std::string, size_t> m_ByCompId;
  std::unordered_map<KRNIDOMElement*, size_t> m_ByElement;
  // The handles above keep each element object alive, so no other object
  // can take its address while the index lives.
  std::unordered_map<KRNIDOMElement*, Publications> m_PublicationsByInstance;
};
