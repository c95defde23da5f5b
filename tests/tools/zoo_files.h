#pragma once
// The real topologies the tests run on: the project's data/topology-zoo, found through QV_DATA_DIR
// (set by the build for every test). A missing file fails the test that needs it.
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

inline std::filesystem::path zoo_file_path(const std::string& file) {
  const char* data = std::getenv("QV_DATA_DIR");
  return std::filesystem::path(data != nullptr ? data : "data") / "topology-zoo" / file;
}

// The text of one zoo file; nothing when it cannot be read.
inline std::optional<std::string> zoo_file_text(const std::string& file) {
  std::ifstream in(zoo_file_path(file));
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qv::test

// Fails the test, and ends it, when the file cannot be read.
#define QV_ZOO_TEXT(var, file)                                                           \
  auto var##_opt = ::qv::test::zoo_file_text(file);                                      \
  ASSERT_TRUE(var##_opt) << "missing topology file " << ::qv::test::zoo_file_path(file); \
  const std::string& var = *var##_opt
