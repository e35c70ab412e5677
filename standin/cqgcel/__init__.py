"""Simulated CQG Integrated Client API: type library and COM server."""
