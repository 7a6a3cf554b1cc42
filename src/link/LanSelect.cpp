/*
 * Builds the cutter list from XOLMLan's equipment in the order it comes. Entries hands out raw
 * pointers whose shared owners stay in LanCB.
 */
#include "link/LanSelect.h"

std::string LanEntryText(const TXOLMEquipment& equipment) {
    return equipment.Address + "   " + equipment.ShownAnnouncement();
}

void TLanSelectForm::FillList() {
    LanCB.clear();
    ItemIndex = -1;
    for (const auto& equipment : XOLMLan().equipment())
        LanCB.push_back({LanEntryText(*equipment), equipment});
    // ItemIndex stays -1 when discovery found nothing.
    if (!LanCB.empty()) ItemIndex = 0;
}

void TLanSelectForm::RefreshButtonClick() {
    XOLMLan().discover();
    FillList();
}

std::vector<std::pair<std::string, TXOLMEquipment*>> TLanSelectForm::Entries() const {
    std::vector<std::pair<std::string, TXOLMEquipment*>> entries;
    for (const TLanCBEntry& entry : LanCB)
        entries.emplace_back(entry.Text, entry.Object.get());
    return entries;
}

TLanSelectForm& LanSelectForm() {
    static TLanSelectForm form;
    return form;
}
