from dataclasses import dataclass


@dataclass(frozen=True)
class Security:
    """A tradable security; hashable, so it keys the gateway's maps."""

    code: str
    exchange: str = "SIM"
