/*
 * Computes row order on a plain vector of keys, compared bytewise. A whole list can go through
 * stableSortedOrder, isIdentityOrder and applyOrder, and a single changed key through sortedPlace
 * and then moveKey.
 */
#include "views/RowOrder.h"

#include <algorithm>
#include <numeric>

namespace obrix {

std::vector<std::size_t> stableSortedOrder(const std::vector<std::string>& keys) {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

bool isIdentityOrder(const std::vector<std::size_t>& order) {
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] != i)
            return false;
    return true;
}

// `order` must name each position once: keys are moved out, so a repeated index would pick up a
// moved-from string.
void applyOrder(std::vector<std::string>& keys, const std::vector<std::size_t>& order) {
    std::vector<std::string> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(keys[i]));
    keys = std::move(sorted);
}

std::size_t sortedPlace(const std::vector<std::string>& keys, std::size_t pos) {
    const std::string& key = keys[pos];
    if (pos > 0 && key < keys[pos - 1])
        return std::size_t(std::upper_bound(keys.begin(), keys.begin() + std::ptrdiff_t(pos), key) -
                           keys.begin());
    // The key leaves its own slot in front of the range searched, hence the minus one: with d, a,
    // b, e and pos 0, lower_bound stops at e (3) and the result is 2. In the branch above nothing
    // shifts: a, c, d, b with pos 3 gives 1.
    if (pos + 1 < keys.size() && keys[pos + 1] < key)
        return std::size_t(
                   std::lower_bound(keys.begin() + std::ptrdiff_t(pos) + 1, keys.end(), key) -
                   keys.begin()) -
               1;
    return pos;
}

// Rotating by one element carries the key over and shifts those between; from == to changes
// nothing.
void moveKey(std::vector<std::string>& keys, std::size_t from, std::size_t to) {
    const auto at = [&keys](std::size_t i) { return keys.begin() + std::ptrdiff_t(i); };
    if (from < to)
        std::rotate(at(from), at(from + 1), at(to + 1));
    else if (to < from)
        std::rotate(at(to), at(from), at(from + 1));
}

bool inOrderWithNeighbours(const std::vector<std::string>& keys, std::size_t pos) {
    return !(pos > 0 && keys[pos] < keys[pos - 1]) &&
           !(pos + 1 < keys.size() && keys[pos + 1] < keys[pos]);
}

} // namespace obrix
