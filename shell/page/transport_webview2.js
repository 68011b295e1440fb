// WebView2's transport: postMessage returns nothing, so each request travels in an envelope
// {id, request} and the native side posts back {id, ok, value} as a "message" event of
// window.chrome.webview. Ids are counted from 1 in each document; an answer whose id is not
// pending (a stray or repeated one) is ignored.
() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function") return undefined;
  // Taken before any script of the page runs, which could replace them.
  const send = webview.postMessage.bind(webview);
  const pending = new Map();
  let last = 0;

  webview.addEventListener("message", (event) => {
    const answer = event.data;
    if (answer === null || typeof answer !== "object") return;
    const settle = pending.get(answer.id);
    if (!settle) return;
    pending.delete(answer.id);
    settle({ ok: answer.ok, value: answer.value });
  });

  return (request) =>
    new Promise((settle) => {
      const id = ++last;
      pending.set(id, settle);
      try {
        send({ id, request });
      } catch (error) {
        pending.delete(id);
        throw error;  // rejects this promise
      }
    });
}
