#pragma once

#include "model/Set.h"

#include <memory>

namespace obrix::test {

// A set with a distinct, non-default value in every stored field, partitions
// in its base image, foreign image references, and `computers` computers.
std::unique_ptr<CSet> makeSampleSet(int computers = 3);

// Fails the current test with the first stored field that differs.
void expectSameStoredFields(const CSet& a, const CSet& b);

} // namespace obrix::test
