// Whether a snapshot's texts were drawn: for each text area of the install dialog (the cards'
// titles and descriptions, the hint) and of the ready screen's news panel, the pixels in the
// area's text colour. A machine without the interface family used to leave these areas empty.
#pragma once

#include <string>

// Adds a test failure for every area of <folder>/9_hop_cai_dat_moi.png and
// <folder>/4_san_sang.png without text pixels; what names the run in the messages.
void expect_text_in_every_area(const std::string& folder, const std::string& what);
