// Writes the fixture tree as a MAT file into the folder given as argument, for octave-cli to
// load: <folder>/fixture_000/fixture_00000.mat, and a tree whose paths start with an index, which
// is written as one struct variable "root": fixture_00001.mat.

#include <iostream>

#include "mat_fixture_tree.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mat_tree_fixture <folder>\n";
    return 2;
  }
  try {
    quvane::MATInterface writer(argv[1], "fixture", 0, 0, quvane::test::rowOfDoubles());
    writer.write(quvane::test::fixtureTree());
    quvane::CoreNodeTree indexed;
    indexed["/2/x"] = quvane::test::doublesNode({4});
    writer.write(indexed);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
