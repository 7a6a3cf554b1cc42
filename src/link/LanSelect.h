#pragma once
// The hidden list of discovered cutters behind the port selection window:
// one entry per cutter, its address, three blanks and its announcement.
#include "link/XOLMLan.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TLanCBEntry {
    std::string Text;
    std::shared_ptr<TXOLMEquipment> Object;
};

class TLanSelectForm {
public:
    // Refills LanCB from the last discovery and selects the first entry.
    void FillList();
    void FormShow() { FillList(); }
    // Runs a discovery (the first one makes XOLMLan, which runs one of its
    // own), then FillList.
    void RefreshButtonClick();
    // The entries as (text, cutter); the cutters stay valid until the next
    // FillList.
    std::vector<std::pair<std::string, TXOLMEquipment*>> Entries() const;

    std::vector<TLanCBEntry> LanCB;
    int ItemIndex = -1;
};

// address + "   " + the shown announcement.
std::string LanEntryText(const TXOLMEquipment& equipment);

TLanSelectForm& LanSelectForm();
