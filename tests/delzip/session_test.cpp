// The library's state of its caller's package, as the exported calls use
// it in this process: an add that keeps its session open leaves it held
// until the caller finishes it, and a state of another form is never taken.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "add_support.h"
#include "delzip.h"
#include "session.h"
#include "temp_dir.h"

namespace {

DZPackageRequest PackageRequest(const std::string& archive, const std::string& root, DZState** state,
                                uint32_t options = 0) {
  DZPackageRequest request{};
  request.struct_size = sizeof request;
  request.archive = archive.c_str();
  request.root_dir = root.c_str();
  request.options = options;
  request.state = state;
  return request;
}

TEST(LibraryState, AnAddKeptOpenIsHeldUntilTheCallerFinishesIt) {
  TempDir dir;
  dir.Write("orig/a.txt", "first entry");
  const std::string pkg = dir.prefix() + "game.pak";
  ASSERT_EQ(addtest::RunAdd(pkg, dir.prefix() + "orig", "*").code, 1);
  dir.Write("hu/b.txt", std::string(500, 'b'));
  dir.Write("hu/c.txt", std::string(500, 'c'));
  const std::string root = dir.prefix() + "hu";

  DZState* state = nullptr;
  ASSERT_EQ(addtest::RunAdd(pkg, root, "b.txt", delzip::AddMode::kAdd, &state).code, 1);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(addtest::RunAdd(pkg, root, "c.txt", delzip::AddMode::kAdd, &state).code, 1);  // the same session

  // The package has no directory while the session is open: its listing is
  // the state's.
  EXPECT_EQ(delzip::RecoverForCaller(PackageRequest(pkg, root, &state)), DZ_HELD);
  DZHeldPackage held{};
  held.struct_size = sizeof held;
  ASSERT_EQ(delzip::HeldPackage(state, &held), 0);
  EXPECT_EQ(held.flags & DZ_HELD_SESSION, DZ_HELD_SESSION);
  ASSERT_EQ(held.entries, 3u);
  DZHeldEntry entry{};
  entry.struct_size = sizeof entry;
  ASSERT_EQ(delzip::HeldEntry(state, 2, &entry), 0);
  EXPECT_EQ(std::string(entry.name, entry.name_length), "c.txt");
  EXPECT_EQ(entry.uncompressed_size, 500u);
  EXPECT_EQ(delzip::HeldEntry(state, 3, &entry), DZ_ERR_STRUCTURE);
  EXPECT_TRUE(std::filesystem::exists(pkg + ".dzundo"));

  // Finishing the run closes the session and frees the state.
  EXPECT_EQ(delzip::FinishForCaller(PackageRequest("", root, &state, DZ_FINISH_RUN)), 0);
  EXPECT_EQ(state, nullptr);
  EXPECT_FALSE(std::filesystem::exists(pkg + ".dzundo"));
  const std::vector<addtest::Entry> listing = addtest::Listing(pkg);
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[1].name, "b.txt");
  EXPECT_EQ(listing[2].name, "c.txt");
}

// A state of another build (another form, the same form of another size,
// or of another release) is left as it is: the library makes its own in
// its place, and lists nothing from it.
TEST(LibraryState, AStateOfAnotherFormIsNeverTaken) {
  struct Foreign {
    uint32_t form;
    uint32_t size;
    uint32_t release;
    delzip::Held* held;
  };
  DZState* ours = nullptr;
  ASSERT_NE(delzip::TakeState(&ours, true), nullptr);
  Foreign own;
  std::memcpy(&own, ours, sizeof own);
  for (const Foreign other : {Foreign{0x12345678u, own.size, own.release, own.held},
                              Foreign{own.form, own.size + 8, own.release, own.held},
                              Foreign{own.form, own.size, own.release + 1, own.held}}) {
    Foreign foreign = other;
    auto* slot = reinterpret_cast<DZState*>(&foreign);
    EXPECT_EQ(delzip::TakeState(&slot, false), nullptr);
    DZHeldPackage held{};
    held.struct_size = sizeof held;
    EXPECT_EQ(delzip::HeldPackage(slot, &held), DZ_ERR_STRUCTURE);
    EXPECT_EQ(slot, reinterpret_cast<DZState*>(&foreign));
    ASSERT_NE(delzip::TakeState(&slot, true), nullptr);
    EXPECT_NE(slot, reinterpret_cast<DZState*>(&foreign));
    EXPECT_EQ(std::memcmp(&foreign, &other, sizeof foreign), 0);
    EXPECT_EQ(delzip::FinishForCaller(PackageRequest("", "", &slot, DZ_FINISH_RUN)), 0);
    EXPECT_EQ(slot, nullptr);
  }
  EXPECT_EQ(delzip::TakeState(&ours, false), own.held);  // its own, taken
  EXPECT_EQ(delzip::FinishForCaller(PackageRequest("", "", &ours, DZ_FINISH_RUN)), 0);
}

}  // namespace
