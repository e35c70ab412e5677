from dataclasses import dataclass
from datetime import datetime
from typing import Any


@dataclass
class Quote:
    security: Any
    exchange: str
    datetime: datetime
    last_price: float = 0
    bid_price: float = 0
    ask_price: float = 0
    open_price: float = 0
    high_price: float = 0
    low_price: float = 0
    prev_close_price: float = 0


@dataclass
class OrderBook:
    security: Any
    exchange: str
    datetime: datetime
    bid_price_1: float = 0
    bid_volume_1: float = 0
    ask_price_1: float = 0
    ask_volume_1: float = 0


@dataclass
class Bar:
    datetime: datetime
    security: Any
    open: float = 0
    high: float = 0
    low: float = 0
    close: float = 0
    volume: float = 0
