// libFuzzer entry for the knowledge-package builder (see knowledge_fuzz_body.hpp); a broken
// property aborts with its description.

#include <cstdio>
#include <cstdlib>

#include "fuzz/knowledge_fuzz_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string broken = quibex::fuzz::check_knowledge_package(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
