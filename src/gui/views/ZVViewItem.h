#pragma once

#include "document/ViewItem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace obrix {

// Describes one object a view shows, a dragged row or a broadcast's subject.
// It never owns the object it points at; receivers copy what they keep.
// The type codes (ITEM_SET, ...) and hints (HINT_CURRENT, ...) are the
// document's, as is the plain ViewItem that carries an item through it.
class CZVViewItem {
public:
    CZVViewItem() = default;
    explicit CZVViewItem(const ViewItem& item) { assign(item); }
    CZVViewItem(const CZVViewItem& other) { CopyFrom(other); }
    CZVViewItem& operator=(const CZVViewItem& other) {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    virtual ~CZVViewItem() = default;

    // Tells list items from plain items, where the class matters.
    virtual bool isListItem() const { return false; }

    // Keeps the text and the sub-texts.
    virtual void Clear();
    virtual std::int32_t GetImage() const { return m_image; }
    virtual std::int32_t GetSelectedImage() const { return m_selectedImage; }
    virtual std::string GetText() const { return m_text; }
    virtual std::string GetSubItemText(int index) const;
    virtual void* GetData() const { return m_data; }
    virtual std::uint8_t GetType() const { return m_type; }
    virtual bool IsType(std::uint8_t type) const { return m_type == type; }
    virtual void SetText(const std::string& text) { m_text = text; }
    virtual void SetType(std::uint8_t type) { m_type = type; }
    virtual void SetSubItemText(int index, const std::string& text);
    virtual void SetImage(std::int32_t image) { m_image = image; }
    virtual void SetSelectedImage(std::int32_t image) { m_selectedImage = image; }
    virtual void SetData(void* data) { m_data = data; }

    // Sub-texts beyond the other item's count are kept.
    void CopyFrom(const CZVViewItem& other);

    int subItemCount() const { return int(m_subTexts.size()); }

    // To and from the document's plain item.
    ViewItem toViewItem() const;
    void assign(const ViewItem& item);

private:
    std::string m_text;
    std::vector<std::string> m_subTexts;
    std::int32_t m_image = 0;
    std::int32_t m_selectedImage = 0;
    void* m_data = nullptr;
    std::uint8_t m_type = ITEM_NONE;
};

// The item a list view makes for one of its rows.
class CZVListItem : public CZVViewItem {
public:
    CZVListItem() = default;
    CZVListItem(const CZVViewItem& other) : CZVViewItem(other) {}
    bool isListItem() const override { return true; }
};

} // namespace obrix
