#pragma once

// The order of a list's rows by their sort keys, without any widget: the
// computer list keeps one key per row and moves rows by these rules.

#include <cstddef>
#include <string>
#include <vector>

namespace obrix {

// The positions of `keys` in stably sorted order: equal keys keep their
// order.
std::vector<std::size_t> stableSortedOrder(const std::vector<std::string>& keys);
// True when `order` moves nothing.
bool isIdentityOrder(const std::vector<std::size_t>& order);
// `keys` rearranged so that key i is the old key at order[i].
void applyOrder(std::vector<std::string>& keys, const std::vector<std::size_t>& order);
// Where the key at `pos` goes when a stable sort places it among the others
// (which are in order): before the first greater key in front of it, or
// after the last smaller one behind it.
std::size_t sortedPlace(const std::vector<std::string>& keys, std::size_t pos);
// The key at `from` moved to `to`, the keys between shifted by one.
void moveKey(std::vector<std::string>& keys, std::size_t from, std::size_t to);
// True when the key at `pos` is in order with its neighbours.
bool inOrderWithNeighbours(const std::vector<std::string>& keys, std::size_t pos);

} // namespace obrix
