"""The host's configuration: Telegram credentials.

Both values may be given in the environment; the defaults suit a machine
without a Telegram bot.
"""
import os

TELEGRAM_TOKEN = os.environ.get("OSTREL_TELEGRAM_TOKEN", "")
_chat = os.environ.get("OSTREL_TELEGRAM_CHAT_ID")
TELEGRAM_CHAT_ID = int(_chat) if _chat else None
