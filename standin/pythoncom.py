"""COM core (stand-in): apartments and interface marshalling."""

IID_IDispatch = "{00020400-0000-0000-C000-000000000046}"


class com_error(Exception):
    """A failed COM call: (hresult, text, excepinfo, argerror)."""
