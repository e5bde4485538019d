// Publications and colours of the session's products: checked while the
// session is built. A part's main body and colour are answered by its part
// feature and the results of its bodies; the publications themselves stay
// in the model, where the conversion program reads them.
#pragma once
#include <string>

#include "plm/ZEPPartObjects.h"

namespace zephost {

// After the part's tree is whole: its publications (names, owning features),
// its main body, and its colour on the results of its bodies. Throws
// ModelError "<origin>: <place>...: <fault>".
void BuildPartPublications(PartContainer* container, const ModelPart& part, const std::string& place,
                           const std::string& origin);
// After every product is built: an assembly's publications, each path
// leading through its instances down to a part that has the owning feature.
void CheckProductPublications(ProductReference* product, const std::string& place, const std::string& origin);

// The feature of that id in a part's feature tree, or null.
const ModelFeature* FindModelFeature(const ModelPart& part, const std::string& id);
// The product at the end of an assembly publication's path (instance ids
// joined by '/'), or null when a step is no instance; the instances passed,
// in order, go to `instances` when given.
ProductReference* FollowPublicationPath(ProductReference* from, const std::string& path,
                                        std::vector<ProductInstance*>* instances = nullptr,
                                        std::string* missing = nullptr);

}  // namespace zephost
