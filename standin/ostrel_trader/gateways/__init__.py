class BaseGateway:
    """Base of the host's gateways."""

    gateway_name = "BASE"
