#pragma once

#include <filesystem>
#include <string>

namespace vozeraz::testing {

// tests/support/fake_hub.py serving `folder` as a model repository on a loopback port, ended
// with the object; `fault` as that script takes it ("status:404", "cut:BYTES", …).
class FakeHub {
 public:
  explicit FakeHub(const std::filesystem::path& folder, const std::string& fault = "");
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  // What HF_ENDPOINT is set to for it.
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace vozeraz::testing
