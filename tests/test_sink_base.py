"""The event sink base, Trace and AssertMessage."""
import io
import re
import sys
import threading

import pytest

from ostrel_trader.gateways.cqg.wrapper import ComHarbor

SINK = ComHarbor.CELSinkBase

# (callback, parameters after self), in CQGCEL's order of definition.
EXPECTED = [
    ("OnLineTimeChanged", "newLineTime"),
    ("OnGWConnectionStatusChanged", "newStatus"),
    ("OnDataConnectionStatusChanged", "newStatus"),
    ("OnInstrumentSubscribed", "symbol cqgInstrument"),
    ("OnInstrumentChanged", "cqgInstrument cqgQuotes cqgInstrumentProperties"),
    ("OnInstrumentDOMChanged", "cqgInstrument prevAsks prevBids"),
    ("OnAccountChanged", "changeType cqgAccount cqgPosition"),
    ("OnIsReady", "readyStatus"),
    ("OnIdle", ""),
    ("OnDataError", "cqgError errorDescription"),
    ("OnCELStarted", ""),
    ("OnIncorrectSymbol", "symbol"),
    ("OnCommodityInstrumentsResolved", "commodityName instrumentTypes cqgCommodityInstruments"),
    ("OnGWEnvironmentChanged", "eventCode accountId phase"),
    ("OnCurrencyRatesChanged", "cqgCurrencyRates"),
    ("OnQueryProgress", "cqgOrdersQuery cqgError"),
    ("OnOrderChanged", "changeType cqgOrder oldProperties cqgFill cqgError"),
    ("OnDataSourcesResolved", "cqgDataSources cqgError"),
    ("OnDataSourceSymbolsResolved", "dataSourceAbbreviation cqgDataSourceSymbols cqgError"),
    ("OnCustomSessionsResolved", "cqgSessionsCollection cqgError"),
    ("OnTradableCommoditiesResolved", "gwAccountId cqgCommodities cqgError"),
    ("OnTicksResolved", "cqgTicks cqgError"),
    ("OnTicksAdded", "cqgTicks added_ticks_count"),
    ("OnTicksRemoved", "cqgTicks removedTickIndex"),
]


def _family(prefix, param, kinds):
    rule = {"Resolved": f"{param} cqgError", "Added": param,
            "Updated": f"{param} index", "Inserted": f"{param} index", "Removed": f"{param} index"}
    return [(f"On{prefix}{kind}", rule[kind]) for kind in kinds]


RAU = ("Resolved", "Added", "Updated")
EXPECTED += _family("TimedBars", "cqgTimedBars", RAU)
EXPECTED += _family("ConstantVolumeBars", "cqgConstantVolumeBars", RAU)
EXPECTED += _family("PointAndFigureBars", "cqgPointAndFigureBars", RAU)
EXPECTED += _family("Yields", "cqgYields", RAU)
EXPECTED += _family("TFlowBars", "cqgTFlowBars", RAU)
EXPECTED += [
    ("OnCustomStudyDefinitionsResolved", "cqgCustomStudyDefinitions cqgError"),
    ("OnTradingSystemDefinitionsResolved", "cqgCustomStudyDefinitions cqgError"),
    ("OnConditionDefinitionsResolved", "cqgConditionDefinitions cqgError"),
    ("OnQFormulaDefinitionsResolved", "cqgQFormulaDefinitions cqgError"),
]
EXPECTED += _family("CustomStudy", "cqgCustomStudy", RAU)
EXPECTED += _family("Condition", "cqgCondition", RAU)
EXPECTED += [
    ("OnTradingSystemResolved", "cqgTradingSystem cqgError"),
    ("OnTradingSystemAddNotification", "cqgTradingSystem cqgTradingSystemAddInfo"),
    ("OnTradingSystemUpdateNotification", "cqgTradingSystem cqgTradingSystemUpdateInfo"),
]
EXPECTED += _family("Expression", "cqgExpression", RAU)
EXPECTED += [
    ("OnAlgorithmicOrderRegistrationComplete", "guid cqgError"),
    ("OnAlgorithmicOrderPlaced", "guid mainParams customProps"),
]
IR = ("Inserted", "Removed")
EXPECTED += _family("TimedBars", "cqgTimedBars", IR)
EXPECTED += _family("TonstantVolumeBars", "cqgConstantVolumeBars", IR)
EXPECTED += _family("PointAndFigureBars", "cqgPointAndFigureBars", IR)
EXPECTED += _family("Yields", "cqgYields", IR)
EXPECTED += _family("TFlowBars", "cqgTFlowBars", IR)
EXPECTED += _family("Expression", "cqgExpression", IR)
EXPECTED += _family("Tondition", "cqgCondition", IR)
EXPECTED += _family("TustomStudy", "cqgCustomStudy", IR)
EXPECTED += [
    ("OnICConnectionStatusChanged", "newStatus"),
    ("OnAllOrdersCanceled", "orderSide gwAccountIds instrumentNames"),
    ("OnInstrumentsGroupResolved", "cqgInstrumentsGroup cqgError"),
    ("OnInstrumentsGroupChanged", "changeType cqgInstrumentsGroup instrumentsNames"),
    ("OnBarsTimestampsResolved", "cqgBarsTimestamps cqgError"),
    ("OnStrategyDefinitionProgress", "cqgDefinition cqgError"),
    ("OnTradingSystemInsertNotification", "cqgTradingSystem cqgTradingSystemInsertInfo"),
    ("OnTradingSystemRemoveNotification", "cqgTradingSystem cqgTradingSystemRemoveInfo"),
    ("OnTradingSystemTradeRelationAddNotification", "cqgTradingSystem cqgTradingSystemRelationAddInfo"),
    ("OnTradableExchangesResolved", "gwAccountId cqgExchanges cqgError"),
    ("OnHistoricalSessionsResolved", "cqgHistoricalSessions cqgHistoricalSessionsRequest cqgError"),
    ("OnSummariesStatementResolved", "cqgSummariesStatement cqgError"),
    ("OnPositionsStatementResolved", "cqgPositionsStatement cqgError"),
    ("OnManualFillUpdateResolved", "cqgManualFillRequest cqgError"),
    ("OnManualFillsResolved", "cqgManualFills cqgError"),
    ("OnManualFillChanged", "cqgManualFill modifyType"),
    ("OnAuthenticationStatusChanged", "newStatus cqgError"),
    ("OnPasswordChanged", "requestStatus cqgError"),
    ("OnAdvancedStudyDefinitionsResolved", "cqgAdvancedStudyDefinitions cqgError"),
]
EXPECTED += _family("AdvancedStudy", "cqgAdvancedStudy", RAU + IR)
EXPECTED += _family("SubMinuteBars", "cqgSubminuteBars", RAU + IR)
EXPECTED += [
    ("OnInstrumentResolved", "symbol cqgInstrument cqgError"),
    ("OnStrategyQuoteRequestResolved", "cqgRFQ isProcessed cqgError"),
]


def test_sink_base_has_exactly_the_callbacks_in_order():
    own = [name for name, value in vars(SINK).items() if callable(value)]
    assert own == [name for name, _ in EXPECTED]
    assert len(own) == 104
    assert SINK.__bases__ == (object,)
    assert not [k for k in vars(SINK) if not k.startswith("__") and not callable(vars(SINK)[k])]


@pytest.mark.parametrize("name,params", EXPECTED)
def test_callback_accepts_its_parameters(name, params):
    sink = SINK()
    names = params.split()
    method = getattr(sink, name)
    assert method(*range(len(names))) is None
    assert method(**{p: i for i, p in enumerate(names)}) is None
    assert getattr(SINK, name).__doc__ == f"CELSinkBase.{name}({', '.join(['self'] + names)})"
    total = len(names) + 1
    with pytest.raises(TypeError) as err:
        method(*range(len(names) + 1))
    assert str(err.value) == (f"{name}() takes exactly {total} positional argument"
                              f"{'' if total == 1 else 's'} ({total + 1} given)")


@pytest.mark.parametrize("call,message", [
    (lambda s: s.OnOrderChanged(1, 2, 3, 4), "OnOrderChanged() takes exactly 6 positional arguments (5 given)"),
    (lambda s: s.OnIdle(1), "OnIdle() takes exactly 1 positional argument (2 given)"),
    (lambda s: SINK.OnIdle(), "OnIdle() takes exactly 1 positional argument (0 given)"),
    (lambda s: s.OnTicksAdded(cqgTicks=1), "OnTicksAdded() takes exactly 3 positional arguments (2 given)"),
    (lambda s: s.OnOrderChanged(1, cqgFill=2, cqgError=3),
     "OnOrderChanged() takes exactly 6 positional arguments (2 given)"),
    (lambda s: s.OnTicksAdded(1, 2, addedTicksCount=3),
     "OnTicksAdded() got an unexpected keyword argument 'addedTicksCount'"),
    (lambda s: s.OnTicksAdded(1, 2, cqgTicks=3), "OnTicksAdded() got multiple values for keyword argument 'cqgTicks'"),
    # A missing parameter is reported before a keyword given twice.
    (lambda s: s.OnTicksAdded(1, cqgTicks=2), "OnTicksAdded() takes exactly 3 positional arguments (2 given)"),
    (lambda s: ComHarbor.AssertMessage(True), "AssertMessage() takes exactly 2 positional arguments (1 given)"),
    (lambda s: ComHarbor.Trace(), "Trace() takes exactly 1 positional argument (0 given)"),
])
def test_argument_errors_use_the_interpreters_wording(call, message):
    with pytest.raises(TypeError) as err:
        call(SINK())
    assert str(err.value) == message


def test_python_subclass_overrides_and_mixes():
    class Mixin:
        def extra(self):
            return "mixed"

    class Sink(Mixin, SINK):
        def OnIdle(self):
            return "overridden"

    sink = Sink()
    assert sink.OnIdle() == "overridden"
    assert sink.OnCELStarted() is None
    assert sink.extra() == "mixed"
    assert isinstance(sink, SINK)


def _prefix():
    return f"{threading.get_ident()}: "


@pytest.mark.parametrize("message", ["", "hello", "two\nlines", "ünïcode"])
def test_trace_writes_one_flushed_line(message, monkeypatch):
    class Out(io.StringIO):
        flushes = 0

        def flush(self):
            Out.flushes += 1

    out = Out()
    monkeypatch.setattr(sys, "stdout", out)
    assert ComHarbor.Trace(message) is None
    assert out.getvalue() == _prefix() + message + "\n"
    assert Out.flushes == 1


def test_trace_prefix_tells_threads_apart(capsys):
    ComHarbor.Trace("host")
    ComHarbor.Trace("host again")
    worker = threading.Thread(target=ComHarbor.Trace, args=("worker",))
    worker.start()
    worker.join()
    lines = capsys.readouterr().out.splitlines()
    idents = [re.match(r"(\d+): ", line).group(1) for line in lines]
    assert idents[0] == idents[1] == str(threading.get_ident())
    assert idents[2] == str(worker.ident) != idents[0]


@pytest.mark.parametrize("message", [5, None, b"bytes"])
def test_trace_rejects_non_text_and_writes_nothing(message, capsys):
    with pytest.raises(TypeError, match="can only concatenate str"):
        ComHarbor.Trace(message)
    assert capsys.readouterr().out == ""


def test_trace_write_errors_reach_the_caller(monkeypatch):
    class Broken:
        def write(self, text):
            raise OSError("disk full")

    monkeypatch.setattr(sys, "stdout", Broken())
    with pytest.raises(OSError, match="disk full"):
        ComHarbor.Trace("x")


@pytest.mark.parametrize("condition", [True, 1, "text", [0]])
def test_assert_message_passes(condition, capsys):
    assert ComHarbor.AssertMessage(condition, "unused") is None
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("condition", [False, 0, None, "", []])
@pytest.mark.parametrize("message", ["GW connection timeout!", 42, (1, 2)])
def test_assert_message_raises_with_the_message_unchanged(condition, message, capsys):
    with pytest.raises(RuntimeError) as err:
        ComHarbor.AssertMessage(condition, message)
    assert err.value.args == (message,)
    assert capsys.readouterr().out == ""


def test_assert_message_lets_the_truth_test_error_through():
    class Bad:
        def __bool__(self):
            raise ValueError("no truth")

    with pytest.raises(ValueError, match="no truth"):
        ComHarbor.AssertMessage(Bad(), "m")
