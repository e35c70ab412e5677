"""COM client package (stand-in for the Windows platform)."""
