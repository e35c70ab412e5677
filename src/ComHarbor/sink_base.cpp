// CELSinkBase: one do-nothing callback for each CQGCEL event.
#include "pyglue/pyglue.hpp"

#include <array>
#include <initializer_list>

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

// Builds CELSinkBase, a Python class whose methods take CQGCEL's events and do nothing. Each table
// row holds an event's name and parameters; when the library loads, kDefs turns the rows into
// method declarations that share one C function, and build_sink_base adds them to the class.
// SinkInternal derives from the class and overrides only the events it needs; the others end in
// the shared function. A new event therefore needs a new row and a new number in the count check,
// but no new function.
struct Callback {
    const char *name;
    // An initializer_list only refers to its elements. That is enough here because the rows are
    // initialized in place in a namespace-scope array, so the lists' backing arrays live as long
    // as the program. A Callback filled from a temporary list elsewhere would be left pointing at
    // dead storage.
    std::initializer_list<pyglue::Param> params;  // after self
};

// In CQGCEL's order of definition; spellings are CQGCEL's own.
constexpr Callback kCallbacks[] = {
    {"OnLineTimeChanged", {"newLineTime"}},
    {"OnGWConnectionStatusChanged", {"newStatus"}},
    {"OnDataConnectionStatusChanged", {"newStatus"}},
    {"OnInstrumentSubscribed", {"symbol", "cqgInstrument"}},
    {"OnInstrumentChanged", {"cqgInstrument", "cqgQuotes", "cqgInstrumentProperties"}},
    {"OnInstrumentDOMChanged", {"cqgInstrument", "prevAsks", "prevBids"}},
    {"OnAccountChanged", {"changeType", "cqgAccount", "cqgPosition"}},
    {"OnIsReady", {"readyStatus"}},
    {"OnIdle", {}},
    {"OnDataError", {"cqgError", "errorDescription"}},
    {"OnCELStarted", {}},
    {"OnIncorrectSymbol", {"symbol"}},
    {"OnCommodityInstrumentsResolved", {"commodityName", "instrumentTypes", "cqgCommodityInstruments"}},
    {"OnGWEnvironmentChanged", {"eventCode", "accountId", "phase"}},
    {"OnCurrencyRatesChanged", {"cqgCurrencyRates"}},
    {"OnQueryProgress", {"cqgOrdersQuery", "cqgError"}},
    {"OnOrderChanged", {"changeType", "cqgOrder", "oldProperties", "cqgFill", "cqgError"}},
    {"OnDataSourcesResolved", {"cqgDataSources", "cqgError"}},
    {"OnDataSourceSymbolsResolved", {"dataSourceAbbreviation", "cqgDataSourceSymbols", "cqgError"}},
    {"OnCustomSessionsResolved", {"cqgSessionsCollection", "cqgError"}},
    {"OnTradableCommoditiesResolved", {"gwAccountId", "cqgCommodities", "cqgError"}},
    {"OnTicksResolved", {"cqgTicks", "cqgError"}},
    {"OnTicksAdded", {"cqgTicks", "added_ticks_count"}},
    {"OnTicksRemoved", {"cqgTicks", "removedTickIndex"}},
    {"OnTimedBarsResolved", {"cqgTimedBars", "cqgError"}},
    {"OnTimedBarsAdded", {"cqgTimedBars"}},
    {"OnTimedBarsUpdated", {"cqgTimedBars", "index"}},
    {"OnConstantVolumeBarsResolved", {"cqgConstantVolumeBars", "cqgError"}},
    {"OnConstantVolumeBarsAdded", {"cqgConstantVolumeBars"}},
    {"OnConstantVolumeBarsUpdated", {"cqgConstantVolumeBars", "index"}},
    {"OnPointAndFigureBarsResolved", {"cqgPointAndFigureBars", "cqgError"}},
    {"OnPointAndFigureBarsAdded", {"cqgPointAndFigureBars"}},
    {"OnPointAndFigureBarsUpdated", {"cqgPointAndFigureBars", "index"}},
    {"OnYieldsResolved", {"cqgYields", "cqgError"}},
    {"OnYieldsAdded", {"cqgYields"}},
    {"OnYieldsUpdated", {"cqgYields", "index"}},
    {"OnTFlowBarsResolved", {"cqgTFlowBars", "cqgError"}},
    {"OnTFlowBarsAdded", {"cqgTFlowBars"}},
    {"OnTFlowBarsUpdated", {"cqgTFlowBars", "index"}},
    {"OnCustomStudyDefinitionsResolved", {"cqgCustomStudyDefinitions", "cqgError"}},
    {"OnTradingSystemDefinitionsResolved", {"cqgCustomStudyDefinitions", "cqgError"}},
    {"OnConditionDefinitionsResolved", {"cqgConditionDefinitions", "cqgError"}},
    {"OnQFormulaDefinitionsResolved", {"cqgQFormulaDefinitions", "cqgError"}},
    {"OnCustomStudyResolved", {"cqgCustomStudy", "cqgError"}},
    {"OnCustomStudyAdded", {"cqgCustomStudy"}},
    {"OnCustomStudyUpdated", {"cqgCustomStudy", "index"}},
    {"OnConditionResolved", {"cqgCondition", "cqgError"}},
    {"OnConditionAdded", {"cqgCondition"}},
    {"OnConditionUpdated", {"cqgCondition", "index"}},
    {"OnTradingSystemResolved", {"cqgTradingSystem", "cqgError"}},
    {"OnTradingSystemAddNotification", {"cqgTradingSystem", "cqgTradingSystemAddInfo"}},
    {"OnTradingSystemUpdateNotification", {"cqgTradingSystem", "cqgTradingSystemUpdateInfo"}},
    {"OnExpressionResolved", {"cqgExpression", "cqgError"}},
    {"OnExpressionAdded", {"cqgExpression"}},
    {"OnExpressionUpdated", {"cqgExpression", "index"}},
    {"OnAlgorithmicOrderRegistrationComplete", {"guid", "cqgError"}},
    {"OnAlgorithmicOrderPlaced", {"guid", "mainParams", "customProps"}},
    {"OnTimedBarsInserted", {"cqgTimedBars", "index"}},
    {"OnTimedBarsRemoved", {"cqgTimedBars", "index"}},
    {"OnTonstantVolumeBarsInserted", {"cqgConstantVolumeBars", "index"}},
    {"OnTonstantVolumeBarsRemoved", {"cqgConstantVolumeBars", "index"}},
    {"OnPointAndFigureBarsInserted", {"cqgPointAndFigureBars", "index"}},
    {"OnPointAndFigureBarsRemoved", {"cqgPointAndFigureBars", "index"}},
    {"OnYieldsInserted", {"cqgYields", "index"}},
    {"OnYieldsRemoved", {"cqgYields", "index"}},
    {"OnTFlowBarsInserted", {"cqgTFlowBars", "index"}},
    {"OnTFlowBarsRemoved", {"cqgTFlowBars", "index"}},
    {"OnExpressionInserted", {"cqgExpression", "index"}},
    {"OnExpressionRemoved", {"cqgExpression", "index"}},
    {"OnTonditionInserted", {"cqgCondition", "index"}},
    {"OnTonditionRemoved", {"cqgCondition", "index"}},
    {"OnTustomStudyInserted", {"cqgCustomStudy", "index"}},
    {"OnTustomStudyRemoved", {"cqgCustomStudy", "index"}},
    {"OnICConnectionStatusChanged", {"newStatus"}},
    {"OnAllOrdersCanceled", {"orderSide", "gwAccountIds", "instrumentNames"}},
    {"OnInstrumentsGroupResolved", {"cqgInstrumentsGroup", "cqgError"}},
    {"OnInstrumentsGroupChanged", {"changeType", "cqgInstrumentsGroup", "instrumentsNames"}},
    {"OnBarsTimestampsResolved", {"cqgBarsTimestamps", "cqgError"}},
    {"OnStrategyDefinitionProgress", {"cqgDefinition", "cqgError"}},
    {"OnTradingSystemInsertNotification", {"cqgTradingSystem", "cqgTradingSystemInsertInfo"}},
    {"OnTradingSystemRemoveNotification", {"cqgTradingSystem", "cqgTradingSystemRemoveInfo"}},
    {"OnTradingSystemTradeRelationAddNotification", {"cqgTradingSystem", "cqgTradingSystemRelationAddInfo"}},
    {"OnTradableExchangesResolved", {"gwAccountId", "cqgExchanges", "cqgError"}},
    {"OnHistoricalSessionsResolved", {"cqgHistoricalSessions", "cqgHistoricalSessionsRequest", "cqgError"}},
    {"OnSummariesStatementResolved", {"cqgSummariesStatement", "cqgError"}},
    {"OnPositionsStatementResolved", {"cqgPositionsStatement", "cqgError"}},
    {"OnManualFillUpdateResolved", {"cqgManualFillRequest", "cqgError"}},
    {"OnManualFillsResolved", {"cqgManualFills", "cqgError"}},
    {"OnManualFillChanged", {"cqgManualFill", "modifyType"}},
    {"OnAuthenticationStatusChanged", {"newStatus", "cqgError"}},
    {"OnPasswordChanged", {"requestStatus", "cqgError"}},
    {"OnAdvancedStudyDefinitionsResolved", {"cqgAdvancedStudyDefinitions", "cqgError"}},
    {"OnAdvancedStudyResolved", {"cqgAdvancedStudy", "cqgError"}},
    {"OnAdvancedStudyAdded", {"cqgAdvancedStudy"}},
    {"OnAdvancedStudyUpdated", {"cqgAdvancedStudy", "index"}},
    {"OnAdvancedStudyInserted", {"cqgAdvancedStudy", "index"}},
    {"OnAdvancedStudyRemoved", {"cqgAdvancedStudy", "index"}},
    {"OnSubMinuteBarsResolved", {"cqgSubminuteBars", "cqgError"}},
    {"OnSubMinuteBarsAdded", {"cqgSubminuteBars"}},
    {"OnSubMinuteBarsUpdated", {"cqgSubminuteBars", "index"}},
    {"OnSubMinuteBarsInserted", {"cqgSubminuteBars", "index"}},
    {"OnSubMinuteBarsRemoved", {"cqgSubminuteBars", "index"}},
    {"OnInstrumentResolved", {"symbol", "cqgInstrument", "cqgError"}},
    {"OnStrategyQuoteRequestResolved", {"cqgRFQ", "isProcessed", "cqgError"}},
};

// Taken from the table itself, so the size of kDefs and the loop bound follow when a row is added
// or removed.
constexpr size_t kCount = sizeof(kCallbacks) / sizeof(kCallbacks[0]);
// Stops the build when a row is lost or added by accident. It checks the number only: a misspelt
// name or a row entered twice in place of another would still pass.
static_assert(kCount == 104, "CQGCEL has 104 events");

// Serves all the events, whatever their parameters, because it never looks at the argument array.
// It has the plain function form a Def stores, so the table needs no typed wrapper per event, and
// Py_RETURN_NONE hands back None as the result.
PyObject *ignore_event(const Module &, PyObject *const *) { Py_RETURN_NONE; }

// The declarations: self, then the event's parameters. Their documentation
// texts are derived: "CELSinkBase.OnTicksAdded(self, cqgTicks, added_ticks_count)".
const std::array<pyglue::Def, kCount> kDefs = [] {
    // Value-initialized, so each declaration starts out empty before the loop fills it. The table
    // is constexpr and thus ready before this initializer runs at load time.
    std::array<pyglue::Def, kCount> defs{};
    for (size_t i = 0; i < kCount; ++i) {
        pyglue::Def &d = defs[i];
        // Starts each declaration with self as its only parameter and a count of 1, so the event's
        // own parameters are added from index 1 on. The name pointer is taken over from the table,
        // where it refers to a string literal.
        d = pyglue::Def{kCallbacks[i].name, {"self"}, 1, nullptr, ignore_event};
        // Appends and counts in one step. For OnTicksAdded, cqgTicks goes to index 1 and
        // added_ticks_count to index 2, leaving a count of 3; OnIdle has an empty list and stays
        // at 1. The longest row, OnOrderChanged, has five parameters and reaches 6 with self, so
        // the params array of a Def must hold at least that many.
        for (const pyglue::Param &p : kCallbacks[i].params) d.params[d.count++] = p;
    }
    return defs;
}();

}  // namespace

// Has to run before build_sink_internal, which fetches the finished class from the module by the
// name "CELSinkBase".
void build_sink_base(pyglue::ModuleBody &body) {
    pyglue::ClassBuilder cls(body, "CELSinkBase");
    // Bound by reference, so the class builder is given the entries of kDefs, which last for the
    // whole program, and not copies that would end with each pass of the loop.
    for (const pyglue::Def &def : kDefs) cls.method(def);
    cls.build();
}

}  // namespace comharbor
