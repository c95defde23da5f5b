#pragma once
// The real topologies the tests run on: ../shared/data/topology-zoo beside the project, found
// through QV_DATA_DIR. A missing directory fails under CI=true and skips the test otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace qv::test {

inline const char* const kZooFiles[] = {"AttMpls.gml", "Geant2012.gml", "Bellsouth.gml",
                                        "UsCarrier.gml", "Kdl.gml"};

// The text of one zoo file; nothing when the directory is missing (the caller skips).
inline std::optional<std::string> zoo_file_text(const std::string& file) {
  const char* data = std::getenv("QV_DATA_DIR");
  std::filesystem::path dir =
      std::filesystem::path(data != nullptr ? data : "../shared/data") / "topology-zoo";
  std::ifstream in(dir / file);
  if (!in) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      ADD_FAILURE() << "missing topology file " << (dir / file).string();
    }
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qv::test

// Skips the test when the file is missing outside CI (inside CI the failure is already recorded).
#define QV_ZOO_TEXT(var, file)                                 \
  auto var##_opt = ::qv::test::zoo_file_text(file);            \
  if (!var##_opt) GTEST_SKIP() << "no topology-zoo directory"; \
  const std::string& var = *var##_opt
