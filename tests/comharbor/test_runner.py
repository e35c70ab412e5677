"""Start: a sample class run from start-up to shutdown."""
import pytest

from cqgcel import control

from ostrel_trader.gateways.cqg.wrapper import ComHarbor

SHUTDOWN_FIRST = "CQGCEL is being shut down.."
SHUTDOWN_LAST = "CQGCEL is shut down."


def sample_class(start=None):
    class Sample(ComHarbor.CELSinkBase):
        calls = []

        def Init(self, comHarbor):
            Sample.calls.append(("Init", type(comHarbor).__name__))

        def Start(self):
            Sample.calls.append(("Start",))
            if start:
                raise start

    return Sample


def texts(lines):
    return [text for _, text in lines()]


def test_sample_runs_between_start_up_and_shutdown(lines):
    Sample = sample_class()
    assert ComHarbor.Start(Sample) is None
    assert Sample.calls == [("Init", "ComHarbor"), ("Start",)]
    out = texts(lines)
    assert out.index("CQGCEL has started.") < out.index(SHUTDOWN_FIRST) and out[-1] == SHUTDOWN_LAST


def test_an_ordinary_error_is_traced_and_the_environment_shut_down(lines):
    Sample = sample_class(ValueError("T went wrong"))
    assert ComHarbor.Start(Sample, customConfiguration=None) is None
    out = texts(lines)
    assert out[out.index("Exception: T went wrong") + 1] == SHUTDOWN_FIRST and out[-1] == SHUTDOWN_LAST


def test_an_interrupt_goes_on_after_shutdown(lines):
    with pytest.raises(KeyboardInterrupt):
        ComHarbor.Start(sample_class(KeyboardInterrupt()))
    out = texts(lines)
    assert not [t for t in out if t.startswith("Exception: ")] and out[-1] == SHUTDOWN_LAST


def test_no_sample_calls_after_a_start_up_data_error(lines):
    control.startup_error(3, "no data")
    Sample = sample_class()
    ComHarbor.Start(Sample)
    assert Sample.calls == []
    out = texts(lines)
    assert out[out.index("Error happened during CQGCEL start up!") + 1] == SHUTDOWN_FIRST


def test_a_failing_init_is_traced(lines):
    def hook(configuration):
        raise LookupError("no such setting")

    ComHarbor.Start(sample_class(), hook)
    out = texts(lines)
    assert "Exception: no such setting" in out and out[-1] == SHUTDOWN_LAST


@pytest.mark.parametrize("args,message", [
    ((), "Start() takes at least 1 positional argument (0 given)"),
    ((1, 2, 3), "Start() takes at most 2 positional arguments (3 given)"),
])
def test_argument_counts(args, message, lines):
    with pytest.raises(TypeError) as error:
        ComHarbor.Start(*args)
    assert str(error.value) == message and lines() == []
