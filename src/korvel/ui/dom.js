// The one element builder the page's views share.

export function h(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A view's error line: `show` puts a message in it (an empty one hides it); `act` awaits a
// bridge call and shows its failure there instead of throwing.
export function errorLine(box) {
  const show = (msg) => {
    box.textContent = msg || "";
    box.hidden = !msg;
  };
  const act = async (promise) => {
    show("");
    try {
      return await promise;
    } catch (e) {
      show(e.message);
      return null;
    }
  };
  return { show, act };
}
