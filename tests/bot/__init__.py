"""Tests of the Telegram plug-in."""
