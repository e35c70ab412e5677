from dataclasses import dataclass
from typing import Any, Optional

from ostrel_trader.core.constants import Direction, OrderType


@dataclass
class Order:
    security: Any
    quantity: float
    direction: Direction
    order_type: OrderType = OrderType.LIMIT
    price: Optional[float] = None
    stop_price: Optional[float] = None
