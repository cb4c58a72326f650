// libFuzzer entry: every input goes through the sidecar output path as the sidecar's standard
// output (see sidecar_output_body.hpp); a broken property aborts with its description.

#include <cstdio>
#include <cstdlib>

#include "fuzz/sidecar_output_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string broken = quibex::fuzz::check_sidecar_output(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
