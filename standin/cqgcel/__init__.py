"""Simulated CQG Integrated Client API (CQGCEL 4), ProgID "CQG.CQGCEL.4".

- typelib: the type library's GUID, version and named constants;
- server: the CQGCEL object, created by win32com.client.Dispatch;
- objects: instruments, quotes, ticks, bars, accounts, orders, fills, errors;
- market: the deterministic, seeded market behind them;
- control: the control surface for tests (settings, failures, withheld
  answers, the call log, firing events, stepping the market);
- demo: a whole session on the stand-ins (python3 -m cqgcel.demo).
"""
