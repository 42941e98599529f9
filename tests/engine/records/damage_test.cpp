// Seeded random damage: bytes changed anywhere in the set file, field descriptions, weights and
// data files. Whatever the files now say, opening the set and reading every dat, field, record and
// value label either works or fails with a warning; nothing crashes, reads out of bounds (run under
// SANITIZE=1) or ends the process.
#include <random>

#include "fixture.h"
#include "sets.h"

namespace {

struct Damage {
  const char* name;
  sets::Storage storage;
  mkset::Version version;
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

// The three-dat description plus value labels and records, so every reader has something to read.
mkset::Set damagedSubject(sets::Storage storage) {
  mkset::Set s = fixture::threeDats();
  mkset::Set people = sets::people(storage, 45);
  s.dats.push_back(people.dats[0]);
  return s;
}

std::vector<std::string> filesOf(const mkset::Placement& p) {
  std::vector<std::string> files = {p.setPath, p.fdcPath, p.auxPath};
  for (const auto& d : p.dats)
    for (const std::string* f : {&d.dataPath, &d.rcfPath, &d.ccfPath, &d.cmpPath})
      if (!f->empty()) files.push_back(*f);
  return files;
}

void damage(const std::string& path, std::mt19937& rng) {
  int64_t size = mkset::fileSize(path);
  if (size <= 0) return;
  switch (rng() % 4) {
    case 0:  // a run of random bytes
    case 1: {
      int64_t at = int64_t(rng() % uint64_t(size));
      std::string bytes(1 + rng() % 8, '\0');
      for (char& c : bytes) c = char(rng());
      mkset::putBytes(path, at, bytes.substr(0, size_t(std::min<int64_t>(int64_t(bytes.size()), size - at))));
      break;
    }
    case 2:  // a count or offset made huge or negative
      if (size >= 4) mkset::putInt32(path, int64_t(rng() % uint64_t(size - 3)), rng() % 2 ? -int32_t(rng() % 1000) : int32_t(rng()));
      break;
    default:  // cut short
      mkset::truncateAt(path, int64_t(rng() % uint64_t(size)));
  }
}

void readEverything(NolkSet* set) {
  static char buffer[70000];
  for (int16_t k = 0; k < NOLKDatCount(set) && k < 8; ++k) {
    NolkDat* dat = NOLKIthDatOpen(set, k);
    if (!dat) continue;
    NOLKDatLabelVB(dat, buffer);
    for (int16_t i = 0; i < NOLKDatFieldCount(dat) && i < 64; ++i) {
      NOLKIthFieldLabelVB(dat, i, buffer);
      for (int32_t j = 0; j < 4; ++j) NOLKIthValueLabelVB(dat, i, j, buffer);
      NolkField* f = NOLKIthFieldOpen(dat, i, 0, 0);
      if (f) {
        NOLKCodeLabelVB(f, "1", buffer);
        NOLKFieldClose(f);
      }
    }
    for (int32_t n = -1; n <= 50; ++n) NOLKDatRecord(dat, n);
    NOLKDatClose(dat);
  }
}

#ifndef DAMAGE_ROUNDS
#define DAMAGE_ROUNDS 120
#endif
constexpr int kRounds = DAMAGE_ROUNDS;

class RandomDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(RandomDamage, NeverCrashesOrEndsTheProcess) {
  const Damage& d = GetParam();
  harness::ScriptedSink sink;  // warnings are plain OK boxes; a question would fail the test
  std::mt19937 rng(20261214u + unsigned(d.storage) * 7 + unsigned(d.version));
  harness::TempDir base;
  int opened = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string dir = base.file("r");
    dir += std::to_string(round);
    mkset::Placement p = mkset::write(damagedSubject(d.storage), dir, {d.version});
    std::vector<std::string> files = filesOf(p);
    for (int hits = 1 + int(rng() % 3); hits > 0; --hits) damage(files[rng() % files.size()], rng);
    try {
      NolkSet* set = NOLKOpen(p.setPath.c_str(), "SrFrArRr", 0, 0);
      if (set) {
        ++opened;
        readEverything(set);
        NOLKClose(set);
      }
    } catch (const prompt::FatalError& e) {
      ADD_FAILURE() << "round " << round << " ended the process: " << e.text;
    }
  }
  // Most damage leaves a set that still opens, so the readers behind the open were exercised.
  EXPECT_GT(opened, kRounds / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Storages, RandomDamage,
    ::testing::Values(Damage{"fixed_v2", sets::Storage::Fixed, mkset::Version::V2},
                      Damage{"variable_v2", sets::Storage::Variable, mkset::Version::V2},
                      Damage{"compressed_v2", sets::Storage::Compressed, mkset::Version::V2},
                      Damage{"fixed_v1", sets::Storage::Fixed, mkset::Version::V1_1},
                      Damage{"compressed_v1", sets::Storage::Compressed, mkset::Version::V1_1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
