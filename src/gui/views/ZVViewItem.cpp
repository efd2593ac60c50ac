/*
 * Copies items among views and to and from the document's plain item. Copying into a view item
 * overwrites sub-texts one by one through SetSubItemText, while the object is passed on as a bare
 * address.
 */
#include "views/ZVViewItem.h"

namespace obrix {

void CZVViewItem::Clear() {
    m_type = ITEM_NONE;
    m_image = 0;
    m_selectedImage = 0;
    m_data = nullptr;
}

std::string CZVViewItem::GetSubItemText(int index) const {
    if (index < 0 || index >= int(m_subTexts.size()))
        return {};
    return m_subTexts[std::size_t(index)];
}

void CZVViewItem::SetSubItemText(int index, const std::string& text) {
    if (index < 0)
        return;
    // Setting index 3 on an item without sub-texts creates four, the first three empty.
    if (index >= int(m_subTexts.size()))
        m_subTexts.resize(std::size_t(index) + 1);
    m_subTexts[std::size_t(index)] = text;
}

void CZVViewItem::CopyFrom(const CZVViewItem& other) {
    m_text = other.m_text;
    for (int i = 0; i < int(other.m_subTexts.size()); ++i)
        SetSubItemText(i, other.m_subTexts[std::size_t(i)]);
    m_data = other.m_data;
    m_image = other.m_image;
    m_selectedImage = other.m_selectedImage;
    m_type = other.m_type;
}

ViewItem CZVViewItem::toViewItem() const {
    ViewItem v(m_type, m_data, m_text);
    // The whole list is replaced here, so the plain item has exactly this item's sub-texts.
    v.subTexts = m_subTexts;
    v.image = m_image;
    v.selectedImage = m_selectedImage;
    return v;
}

void CZVViewItem::assign(const ViewItem& item) {
    m_text = item.text;
    for (std::size_t i = 0; i < item.subTexts.size(); ++i)
        SetSubItemText(int(i), item.subTexts[i]);
    m_data = item.data;
    m_image = item.image;
    m_selectedImage = item.selectedImage;
    m_type = item.type;
}

} // namespace obrix
