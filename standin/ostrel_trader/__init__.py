"""Ostrel trader: the host application (the parts its plug-ins rely on)."""
