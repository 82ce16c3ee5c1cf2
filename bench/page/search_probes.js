// Probes for the search benchmarks, run in the page (Chromium and the real
// window alike): the next input event starts a clock that stops once the
// main area has been rebuilt and the document laid out again;
// renderUIFromData and the snapshot calls through bridgeInvoke are timed on
// the way. Both are plain globals of the page, so replacing them reaches
// every caller. Uncaught errors are kept in window.__benchErrors.
window.__benchErrors = [];
window.addEventListener('error', (e) => window.__benchErrors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => window.__benchErrors.push(String(e.reason)));
const render = renderUIFromData;
window.__benchRenderTimes = [];
renderUIFromData = function (snapshot) {
    const t0 = performance.now();
    render(snapshot);
    window.__benchRenderTimes.push(performance.now() - t0);
};
const invoke = bridgeInvoke;
window.__benchCallTimes = [];
bridgeInvoke = function (name, args) {
    const t0 = performance.now();
    const answer = invoke(name, args);
    if (name === PAGE_COMMANDS.getUiData) {
        answer.then(() => window.__benchCallTimes.push(performance.now() - t0), () => {});
    }
    return answer;
};
window.__benchArm = () => {
    window.__benchCallTimes = [];
    window.__benchRenderTimes = [];
    window.__benchResult = new Promise((resolve) => {
        let started = 0;
        document.addEventListener('input', () => { started = performance.now(); },
                                  {capture: true, once: true});
        const observer = new MutationObserver(() => {
            observer.disconnect();
            const rendered = performance.now();
            void document.body.offsetHeight;
            const now = performance.now();
            resolve({cycle: now - started, layout: now - rendered,
                     render: window.__benchRenderTimes.at(-1),
                     call: window.__benchCallTimes.at(-1)});
        });
        observer.observe(document.getElementById('main-workspace'), {childList: true});
    });
};
