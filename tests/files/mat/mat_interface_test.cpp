// The MAT file writer: the element tree of node paths, names, numbering of folders and files,
// byte counts, and failures that must reach the caller.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mat_fixture_tree.hpp"
#include "mat_test_support.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

const MATDimension& dims(const MATBase& e) {
  return dynamic_cast<const MATDimension&>(*e.children.at(1));
}

const std::string& nameText(const MATBase& e) {
  return dynamic_cast<const MATName&>(*e.children.at(2)).text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The top-level variables of a file, read back.
std::vector<std::shared_ptr<MATBase>> variables(const fs::path& path) {
  std::istringstream in(readFile(path), std::ios::binary);
  in.seekg(128);
  std::vector<std::shared_ptr<MATBase>> result;
  while (in.peek() != EOF) {
    result.push_back(readElement(in));
  }
  return result;
}

// Where the tree holds nothing, the file holds the empty placeholder: a 0 x 0 uint8 array.
bool isPlaceholder(const MATBase& e) {
  const auto* array = dynamic_cast<const MATArray<unsigned char>*>(&e);
  return array != nullptr && dynamic_cast<const MATFlags&>(*e.children.at(0)).arrayClass() == mxUINT8_CLASS &&
         !array->complex && dims(e).rows == 0 && dims(e).columns == 0;
}

TEST(MatTree, EmptyTreeIsOnePlaceholder) {
  test::TempDir dir;
  MATInterface writer(dir.path().string(), "run", 0, 0, test::rowOfDoubles());
  EXPECT_EQ(writer.write(CoreNodeTree{}), 1u);
  const std::string bytes = readFile(dir.path() / "run_000" / "run_00000.mat");
  // Tag, flags of class uint8, dimensions 0 x 0, an empty name, an empty uint8 part: 56 bytes.
  const std::vector<uint32_t> words{14, 48, 6, 8, 9, 0, 5, 8, 0, 0, 1, 0, 2, 0};
  ASSERT_EQ(bytes.size(), 128 + words.size() * 4);
  EXPECT_EQ(std::memcmp(bytes.data() + 128, words.data(), words.size() * 4), 0);
}

TEST(MatTree, PathsBecomeNestedStructsInNaturalOrder) {
  MATInterface writer("/unused", "run", 0, 0, test::rowOfDoubles());
  auto root = std::dynamic_pointer_cast<MATStruct>(writer.buildElementTree(test::fixtureTree()));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->fieldNames, (std::vector<std::string>{"dev1", "dev2_x"}));
  auto dev1 = std::dynamic_pointer_cast<MATStruct>(root->children.at(5));
  ASSERT_NE(dev1, nullptr);
  EXPECT_EQ(nameText(*dev1), "dev1");
  EXPECT_EQ(dev1->fieldNames, (std::vector<std::string>{"demods", "empty", "sigins"}));
  // demods(4).sample holds the data; the columns before it hold placeholders.
  auto demods = std::dynamic_pointer_cast<MATStruct>(dev1->children.at(5));
  ASSERT_NE(demods, nullptr);
  EXPECT_EQ(demods->columns, 4u);
  EXPECT_EQ(demods->fieldNames, (std::vector<std::string>{"rate", "sample"}));
  auto sample = std::dynamic_pointer_cast<MATArray<double>>(demods->children.at(5 + 3 * 2 + 1));
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->real, (std::vector<double>{1.5, 2.5}));
  EXPECT_TRUE(isPlaceholder(*demods->children.at(5 + 1 * 2 + 1)));
  // A node without samples.
  EXPECT_TRUE(isPlaceholder(*dev1->children.at(6)));
  // sigins/2 and sigins/10 make an 11-column struct array.
  EXPECT_EQ(std::dynamic_pointer_cast<MATStruct>(dev1->children.at(7))->columns, 11u);
}

TEST(MatTree, WithoutConverterEveryLeafIsAPlaceholder) {
  MATInterface writer("/unused", "run", 0, 0);
  CoreNodeTree tree;
  tree["/a/b"] = test::doublesNode({1});
  auto root = std::dynamic_pointer_cast<MATStruct>(writer.buildElementTree(tree));
  auto a = std::dynamic_pointer_cast<MATStruct>(root->children.at(5));
  EXPECT_TRUE(isPlaceholder(*a->children.at(5)));
}

TEST(MatTree, OnlyTopLevelVariablesKeepTheirNames) {
  test::TempDir dir;
  MATInterface writer(dir.path().string(), "run", 0, 0, test::rowOfDoubles());
  writer.write(test::fixtureTree());
  const auto vars = variables(dir.path() / "run_000" / "run_00000.mat");
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(nameText(*vars[0]), "dev1");
  EXPECT_EQ(nameText(*vars[1]), "dev2_x");
  std::function<void(const MATBase&, int)> check = [&](const MATBase& e, int depth) {
    if (depth > 0 && e.tag.type == miMATRIX) {
      EXPECT_EQ(nameText(e), "") << "at depth " << depth;
    }
    for (size_t i = 3; e.tag.type == miMATRIX && i < e.children.size(); ++i) {
      if (e.children[i]->tag.type == miMATRIX) check(*e.children[i], depth + 1);
    }
  };
  check(*vars[0], 0);
  // Byte counts agree with what was written: the file is exactly header plus variables.
  uint64_t total = 128;
  for (const auto& v : vars) total += elementSize(*v);
  EXPECT_EQ(total, fs::file_size(dir.path() / "run_000" / "run_00000.mat"));
}

TEST(MatTree, ARootOfSeveralColumnsIsOneNamedVariable) {
  test::TempDir dir;
  MATInterface writer(dir.path().string(), "run", 0, 0, test::rowOfDoubles());
  CoreNodeTree tree;
  tree["/2/x"] = test::doublesNode({4});
  writer.write(tree);
  const auto vars = variables(dir.path() / "run_000" / "run_00000.mat");
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(nameText(*vars[0]), "root");
  EXPECT_EQ(std::dynamic_pointer_cast<MATStruct>(vars[0])->columns, 3u);
}

TEST(MatTree, FilesAreNumberedWithinTheirSequence) {
  test::TempDir dir;
  MATInterface writer(dir.path().string(), "sweep", 3, 12, test::rowOfDoubles());
  EXPECT_EQ(writer.nextFilePath(), (dir.path() / "sweep_003" / "sweep_00012.mat").string());
  writer.write(test::fixtureTree());
  writer.write(CoreNodeTree{});
  const auto first = fs::file_size(dir.path() / "sweep_003" / "sweep_00012.mat");
  const auto second = fs::file_size(dir.path() / "sweep_003" / "sweep_00013.mat");
  EXPECT_EQ(writer.bytesWritten(), first + second);
  writer.setSequenceNumber(3);
  EXPECT_EQ(writer.fileIndex(), 14u);
  writer.setSequenceNumber(4);
  EXPECT_EQ(writer.fileIndex(), 0u);
  EXPECT_EQ(writer.bytesWritten(), first + second);
  writer.write(CoreNodeTree{});
  EXPECT_TRUE(fs::exists(dir.path() / "sweep_004" / "sweep_00000.mat"));
  EXPECT_EQ(writer.bytesWritten(), fs::file_size(dir.path() / "sweep_004" / "sweep_00000.mat"));
}

TEST(MatTree, BaseNamesFromUsersStayInsideTheirFolder) {
  test::TempDir dir;
  MATInterface writer(dir.path().string(), "../x/y", 0, 0);
  const fs::path file(writer.nextFilePath());
  writer.write(CoreNodeTree{});
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(file.parent_path().parent_path(), dir.path());
}

TEST(MatTree, FailuresReachTheCallerAndLeaveTheCounters) {
  test::TempDir dir;
  std::ofstream(dir.path().string() + "/blocked") << "a file where the sequence folder belongs";
  MATInterface blocked((dir.path() / "blocked").string(), "run", 0, 0);
  EXPECT_THROW(blocked.write(CoreNodeTree{}), QVIOException);
  EXPECT_EQ(blocked.fileIndex(), 0u);
  EXPECT_EQ(blocked.bytesWritten(), 0u);

  MATInterface writer(dir.path().string(), "run", 0, 0);
  fs::create_directories(writer.nextFilePath());  // a folder where the file belongs
  EXPECT_THROW(writer.write(CoreNodeTree{}), QVIOException);
  EXPECT_EQ(writer.fileIndex(), 0u);

  // A conversion that fails leaves no file behind.
  MATInterface failing(dir.path().string(), "conv", 0, 0,
                       [](QvNode&) -> std::shared_ptr<MATBase> { throw QVException("conversion failed"); });
  CoreNodeTree tree;
  tree["/a"] = test::doublesNode({1});
  EXPECT_THROW(failing.write(tree), QVException);
  EXPECT_FALSE(fs::exists(failing.nextFilePath()));
}

}  // namespace
}  // namespace quvane
