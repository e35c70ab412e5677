"""A host-side session: loads the CQG modules and shows the sink base."""
import threading

from ostrel_trader.gateways.cqg.wrapper import ComHarbor


def main():
    ComHarbor.Trace("Host session starting")
    callbacks = [name for name, value in vars(ComHarbor.CELSinkBase).items() if callable(value)]
    ComHarbor.Trace(f"CELSinkBase offers {len(callbacks)} callbacks, {callbacks[0]} to {callbacks[-1]}")

    class Sink(ComHarbor.CELSinkBase):
        def OnCELStarted(self):
            ComHarbor.Trace("OnCELStarted reached the sink")

    worker = threading.Thread(target=Sink().OnCELStarted, name="worker")
    worker.start()
    worker.join()
    ComHarbor.AssertMessage(True, "never raised")
    ComHarbor.Trace("Host session done")


if __name__ == "__main__":
    main()
