// Whether a PCM bank file name that a song defines may be looked up in the
// host's PCM directories. The name comes from the song file, which may come
// from anywhere, so it is taken only as a name inside a directory.
#pragma once

namespace winfmp {

// True for a relative name that stays inside the directory it is joined to
// and names no device: no leading separator, no ':' (a drive, a stream or a
// device suffix), no ".." component, and no reserved device name (CON, PRN,
// AUX, NUL, COM0-COM9, LPT0-LPT9, with or without an extension, in any
// case) as any of its components. Both '\' and '/' separate components. A
// subfolder and an ordinary short name pass. False for none or "".
bool BankNameUsable(const char* name);

}  // namespace winfmp
