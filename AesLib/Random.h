// Unpredictable bytes for initial vectors.
#pragma once

// Fills the buffer from the device lpszDevice ("/dev/urandom" in service), and
// from getrandom(2) for whatever the device could not give (missing in a
// chroot or sandbox). False when neither source delivered.
bool FillRandom(const char* lpszDevice, unsigned char* lpBuffer, int iLength);
