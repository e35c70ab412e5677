"""Type-library cache: makes a registered type library's constants available."""

from cqgcel import typelib as _cqgcel

# (guid, lcid, major, minor) -> named constants of that library
_REGISTERED = {(_cqgcel.GUID.upper(), _cqgcel.LCID, _cqgcel.MAJOR, _cqgcel.MINOR): _cqgcel.CONSTANTS}


class TypeLibraryError(Exception):
    """The requested type library is not registered on this machine."""


def EnsureModule(typelibCLSID, lcid, major, minor):
    key = (str(typelibCLSID).upper(), lcid, major, minor)
    table = _REGISTERED.get(key)
    if table is None:
        raise TypeLibraryError(
            f"type library {typelibCLSID} (LCID {lcid}, version {major}.{minor}) is not registered")
    from win32com import client
    client.constants._load(table)
    return table
