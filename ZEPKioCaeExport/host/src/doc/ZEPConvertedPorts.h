// The publications of a loaded converted document, as the host answers them:
//
//   root product (KRNIPLMPorts) --iterator--> ConvertedPort (KRNIPLMPort)
//     --published object--> ConvertedConnector (KRNIConnector)
//     --pointed element--> ConvertedGeometry (KRNIBRepAccess, KRNIBuildPath,
//       KRNIVisProperties) --feature--> ConvertedFeature (KRNIVisProperties)
//                          --cells--> ConvertedCell (KRNFace, KRNEdge or KRNVertex)
//
// Every object is made when the document is loaded and holds copies of what
// it answers, so one still held after the document is closed stays valid.
// Ownership runs downwards only.
#pragma once
#include <string>
#include <vector>

#include "KRNPublications.h"
#include "batch/ZEPConvertedDocument.h"

namespace zephost {

// Makes the ports of a document's publications, in order; `rootAlias` is
// the alias that the build paths give the root product, `rootWithhold` the
// views it withholds there.
std::vector<KRNBaseUnknown_var> MakeConvertedPorts(const batch::ConvertedDocument& content,
                                                   const std::string& rootAlias,
                                                   const std::vector<std::string>& rootWithhold);

class ConvertedPortIterator : public KRNIPLMPortIterator {
 public:
  explicit ConvertedPortIterator(std::vector<KRNBaseUnknown_var> ports) : m_Ports(std::move(ports)) {}
  HRESULT Next(KRNBaseUnknown*& port) override;

 private:
  std::vector<KRNBaseUnknown_var> m_Ports;
  std::size_t m_Next = 0;
};

}  // namespace zephost
