#include "support/template_bundles.hpp"

namespace tarvo::test {

std::span<const BundleExpectation* const> template_bundles() {
  static const BundleExpectation* const kBundles[] = {
      &kEnglishTemplateBundle,
  };
  return kBundles;
}

}  // namespace tarvo::test
