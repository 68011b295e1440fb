// WebKit's transport: the page posts a request to the script message handler
// `names.handler`; postMessage returns a promise of the answer {ok, value}.
(names) => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers[names.handler] : undefined;
  return channel ? channel.postMessage.bind(channel) : undefined;
}
