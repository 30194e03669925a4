// What EDF+ and events tables call an annotation: a text, which a map, the
// mnemonics and notes turn into a type and an aux and back, and a channel
// named by its label (TEXT@@LABEL).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "annlib/annlib.h"

// Texts that stand for a type code, in the order of the map file: load
// reads each, dump writes the first of a code.
struct text_map {
  std::vector<std::string> texts;
  std::vector<int> codes;
};

// Reads map file `path` (TEXT TAB MNEMONIC a line; empty lines and lines
// that begin with "#" skipped, a CR before the line end dropped): every
// mnemonic one of the run's table but NOTE, no text twice. Returns 0, or 1
// after a message "PROG: FILE:N: REASON".
int read_map(const char* prog, const char* path, text_map* m);

// The annotation a text stands for, first match wins: a text of the map is
// its code without an aux; a mnemonic of the run's table is its code;
// NAME:REST, NAME either of those but NOTE (the first ":" that makes one),
// is that code with the aux REST; any
// other text is a NOTE with the text as its aux. An aux longer than 255
// bytes is cut (at a character's start where it is UTF-8) and *cut set.
// The aux goes to auxbuf (257 bytes).
void read_text(const text_map* m, const std::string& text, nesk_ann* a, unsigned char* auxbuf,
               bool* cut);

// Its reverse: the map's first text for the code; else a NOTE's aux (NOTE
// without one); else the mnemonic, or the code in decimal; a non-note with
// an aux adds ":" and the aux.
std::string write_text(const text_map* m, const nesk_ann* a);

// Splits TEXT@@LABEL at its last "@@" when a label follows it. Returns
// whether it did; then *text and *label hold the parts.
bool split_channel(const std::string& whole, std::string* text, std::string* label);

// The channels that labels name in one load, settled once every label is
// known: a label the annotator has is its channel; a canonical number N
// (1 to 255) is channel N when N has no label; any other label takes the
// lowest channel that has no label and that no number names.
struct channel_book {
  ann_labels labels;
  std::vector<std::string> names;  // what each annotation named, in order
};

// The channel of each name in book->names, in order (0: none could be
// given: no channel is free, or the label is none a file may hold). New
// labels join book->labels.
std::vector<int> settle_channels(channel_book* book);

// The label of channel ch, or its number when it has none; "" for 0.
std::string channel_name(const ann_labels* l, int ch);

// Text a form holds: valid UTF-8 without control characters, but TAB and CR
// where tab_cr. Other bytes are written with the text form's escapes (\t
// \n \r \xHH). Returns whether any was.
bool escape_form_text(const std::string& text, bool tab_cr, std::string* out);
