/*
 * Finds fixed texts by numeric id in a constant table. Nothing is written at run time, so lookups
 * need no lock, and the returned pointers refer to string literals, which the caller must not
 * free.
 */
#include "platform/core/StringTable.h"

namespace {
struct Entry {
  UINT id;
  // May be a printf format: the text of 20015 takes a string, two ints and a string, so a new
  // wording must keep that order.
  const char* text;
};

// The library's own strings, then the texts chosen for the host's ids.
constexpr Entry kStrings[] = {
    {25017, "Fade"},
    {25018, "Normalize"},
    {25027, "Error while opening the result file."},
    {25028, "There is too little material on the right hand side of the block."},
    {25029, "There is too little material on the left hand side of the block."},
    {25031,
     "This preset has been defined for different sampling frequency. You may have to adjust it "
     "manually.\nIf you wish to store the preset for this frequency, add it with the same name."},
    {25032, "Too many FFT points."},
    {25033, "Echo"},
    {25034, "Shift pitch"},

    {20001, "Not enough memory for the processing buffers, or a file could not be opened."},
    {20006, "The processed files could not be closed; the result may be incomplete."},
    {20007, "The result could not be written (disk full or file not writable)."},
    {20010, "Not enough memory for the channel buffers."},
    {20011, "Checking the file"},
    {20012, "The input is too short to be processed."},
    {20013, "Processing"},
    {20014, "DeHum"},
    {20015, "DeHum %s Hz, %d harmonics, bandwidth %d %%%s"},
    {20016, "linear phase"},
    {20025, "The FFT length is too large (at most 8192 points)."},
    {20050, "Numerical failure while estimating the signal variance; processing stopped."},
};
}  // namespace

const char* FindResourceString(UINT nID) {
  // A linear scan, so the entries need no sorting; an id in a gap, such as 25019, ends in null.
  for (const Entry& e : kStrings)
    if (e.id == nID) return e.text;
  return nullptr;
}
