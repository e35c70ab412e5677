"""Win32 event objects and waits (stand-in)."""

INFINITE = 0xFFFFFFFF
WAIT_OBJECT_0 = 0
WAIT_TIMEOUT = 258
QS_ALLEVENTS = 0x04BF
