#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace obrix {

class CSet;
struct CComputer;

// What a view item's data points to.
enum ItemType : std::uint8_t {
    ITEM_NONE = 0,
    ITEM_SET = 2,      // a set of the open set collection
    ITEM_COMPUTER = 3, // a computer of a set, or of the set copy inside a job
    ITEM_JOB = 4,      // a job of the job queue
    ITEM_ALIAS = 5,    // an alias entry of the alias list
};

// The hints of the document's view-update broadcast.
enum ViewHint : int {
    HINT_CURRENT = -1,  // this object is now the current one; no item: nothing is
    HINT_REFRESH = 0,   // data changed; views update what they show
    HINT_SET_ADDED = 1, // an ITEM_SET item: the set joined the collection
};

// A short-lived description of one displayed object, which it does not own.
// The views' own item class is built from and into this; receivers copy what
// they keep.
struct ViewItem {
    std::string text;
    std::vector<std::string> subTexts;
    std::int32_t image = 0;
    std::int32_t selectedImage = 0;
    void* data = nullptr;
    std::uint8_t type = ITEM_NONE;

    ViewItem() = default;
    ViewItem(std::uint8_t itemType, void* itemData, std::string itemText = {})
        : text(std::move(itemText)), data(itemData), type(itemType) {}

    // Type, both images and data back to none; text and sub-texts stay.
    void clear() {
        type = ITEM_NONE;
        image = 0;
        selectedImage = 0;
        data = nullptr;
    }
    bool isType(std::uint8_t t) const { return type == t; }
    std::string subItemText(std::size_t index) const {
        return index < subTexts.size() ? subTexts[index] : std::string();
    }
    void setSubItemText(std::size_t index, std::string s) {
        if (index >= subTexts.size())
            subTexts.resize(index + 1);
        subTexts[index] = std::move(s);
    }
    // Sub-texts beyond the other's count stay as they are.
    void copyFrom(const ViewItem& other) {
        text = other.text;
        for (std::size_t i = 0; i < other.subTexts.size(); ++i)
            setSubItemText(i, other.subTexts[i]);
        data = other.data;
        image = other.image;
        selectedImage = other.selectedImage;
        type = other.type;
    }

    CSet* set() const { return type == ITEM_SET ? static_cast<CSet*>(data) : nullptr; }
    CComputer* computer() const {
        return type == ITEM_COMPUTER ? static_cast<CComputer*>(data) : nullptr;
    }
};

// A view of the document. The broadcast reaches every attached view except
// its sender, in the order they were attached; a view may broadcast again
// from inside onUpdate.
class DocumentObserver {
public:
    virtual ~DocumentObserver() = default;
    virtual void onUpdate(DocumentObserver* sender, int hint, const ViewItem* item) = 0;
};

} // namespace obrix
