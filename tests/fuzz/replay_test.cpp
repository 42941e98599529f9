// Every input that ever broke a fuzz target, replayed through the target's entry function: a fixed
// fault stays fixed. Under SANITIZE=1 out-of-bounds accesses and leaks count too; a fatal message
// throws and fails the test.
#include <algorithm>
#include <filesystem>

#include "fuzz.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, KeptInputsRunCleanThroughTheirTargets) {
  // The targets' sets and the temporary files of the dats they keep open live here, and go with it.
  harness::PrivateTmpdir tmp;
  nolkfuzz::quietPrompts();
  const fs::path root = fs::path(NOLK_SOURCE_DIR) / "tests/fuzz/inputs";
  for (const nolkfuzz::Target& t : nolkfuzz::targets()) {
    if (!fs::exists(root / t.name)) continue;
    std::vector<fs::path> inputs;
    for (const auto& e : fs::directory_iterator(root / t.name))
      if (e.is_regular_file() && e.path().filename() != ".gitkeep") inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
      SCOPED_TRACE(t.name + std::string(" ") + input.filename().string());
      std::string bytes = nolkfuzz::readFile(input.string());
      EXPECT_NO_THROW(t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
  }
  // The seeds of every target run clean as well, so each entry function is exercised even before
  // anything has been kept for it.
  harness::TempDir seeds;
  for (const nolkfuzz::Target& t : nolkfuzz::targets()) {
    fs::path dir = seeds.path() / t.name;
    fs::create_directories(dir);
    t.seeds(dir.string());
    int count = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      SCOPED_TRACE(t.name + std::string(" seed ") + e.path().filename().string());
      std::string bytes = nolkfuzz::readFile(e.path().string());
      EXPECT_NO_THROW(t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
      ++count;
    }
    EXPECT_GT(count, 0) << t.name << " has no seeds";
  }
}

}  // namespace
