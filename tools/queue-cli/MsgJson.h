// The JSON form of wire messages, for queue-cli send and its tests: a request
// built from a JSON object of field values, and any received message printed
// as a JSON object, both through the catalogue and the field lists that the
// service itself uses (MsgCatalogue.h, MsgFields.h).
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MsgCatalogue.h"

// The request entry named by lpszWhat: a structure name of the catalogue
// ("GameUserLoginReq") or a type code ("0x00D1", "0xd1", "209"). Null, with
// the reason in strError, when the name is not a request of the catalogue.
// A type code that the catalogue does not know gives a null entry too, but
// sets usType and leaves strError empty: such a message can only be sent as a
// bare header.
const MsgCatalogueEntry* MsgJsonFindRequest(std::string_view svWhat, uint16_t& usType,
                                            std::string& strError);

// Builds the whole message of entry (header and body, the full size of its
// structure) from a JSON object mapping field names to values: integers as
// JSON integers (arrays of them for integer arrays, true/false or 0/1 for
// booleans), texts as strings of at most the field's width, explicit padding
// as a hex string. Fields not named are zero; the header is filled here
// (identity, no encoding, length and type big-endian, version). A null
// entry builds the bare header of usType and takes only an empty object.
// False, with the reason naming the field in strError, for text that is not
// a JSON object, an unknown field, the header named, a value of the wrong
// kind, an integer that does not fit or a text longer than its field.
bool MsgJsonBuild(const MsgCatalogueEntry* lpEntry, uint16_t usType, std::string_view svJson,
                  std::vector<unsigned char>& vMsg, std::string& strError);

// One received message (header included, length and type big-endian as on
// the wire) as a one-line JSON object:
//   {"type":"0xd0a1","name":"GameUserLoginSSRes","length":N,"fields":{...}}
// decoded by the reply entry of its type (the request entry when there is no
// reply of that type). Fields that lie beyond a short message are left out;
// a type the catalogue does not know gives "body" in hex instead of "fields".
std::string MsgJsonFormat(std::span<const unsigned char> msg);
