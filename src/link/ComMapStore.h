#pragma once
// Where the COM map lives in the user hive (key ComMapKey of usbdevs.h):
// "Assigned" holds one string value "COMn" per stable device id,
// "Declared\COMn" a port a user declared by hand ("Device", "Description"),
// and the key's own value "Maker Usb Ids" the maker's vvvv:pppp ids,
// separated by commas or blanks.
#include "link/usbdevs.h"

#include <string>
#include <utility>
#include <vector>

namespace ComMapStore {

std::vector<std::pair<std::string, int>> ReadAssigned();
void WriteAssigned(const std::string& deviceId, int comNumber);
std::vector<TDeclaredPort> ReadDeclared();
void WriteDeclared(const TDeclaredPort& port);
void DeleteDeclared(int comNumber);
// Upper-case "VVVV:PPPP" texts.
std::vector<std::string> ReadMakerIds();
void WriteMakerIds(const std::string& ids);

} // namespace ComMapStore
