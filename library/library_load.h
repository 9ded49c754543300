// Set-up when the library is loaded into a process; the platform layer calls
// it (an ELF constructor, DllMain on Windows).
#pragma once

void LibraryAttach();
