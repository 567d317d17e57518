// The editor of a note over the large-note size. A text area lays its whole text out again on every keystroke;
// this editor draws only the lines in view, and of a long line only the stretch in view, so a key costs the same
// in a note of 20 MB or in one line of megabytes. It keeps its own selection, clipboard handling and undo history
// over the whole note. The build bundles this file with the editor library into the page's large-editor.js.

import { Annotation, EditorSelection, EditorState, Transaction } from "@codemirror/state";
import { EditorView, drawSelection, keymap } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";

// Marks the program's own changes (a save's rewritten front matter): they leave the note unchanged for the user.
const programChange = Annotation.define();

// `parent`: the element the editor fills; `text`: the note's text with line feeds only; `onChange`: called after
// every change of the text; `onPaste(event)`: the page's own look at a paste, true when it took the paste.
export function createLargeEditor(parent, { text, onChange, onPaste }) {
    const view = new EditorView({
        parent,
        state: EditorState.create({
            doc: text,
            extensions: [
                // Undo reaches back to the opening of the note, however many steps lie between.
                history({ minDepth: Number.POSITIVE_INFINITY }),
                drawSelection(),
                // The caret scrolled into view keeps clear of the pane's edges, as in the text area with its padding.
                EditorView.scrollMargins.of(() => ({ left: 32, right: 40 })),
                keymap.of([...defaultKeymap, ...historyKeymap]),
                EditorView.contentAttributes.of({ spellcheck: "false", "aria-label": "Note text", autocorrect: "off" }),
                EditorView.domEventHandlers({
                    paste: (event) => onPaste(event),
                    // Typed text goes in at the editor's own selection. Left to the web view, it lands where the
                    // page's selection is, which lags behind after a jump into a long line that is not drawn yet
                    // (Ctrl+End and a key at once put the key some thousand characters early).
                    beforeinput(event, editor) {
                        if (event.inputType !== "insertText" || !event.data || editor.composing) return false;
                        event.preventDefault();
                        editor.dispatch(editor.state.replaceSelection(event.data), {
                            userEvent: "input.type",
                            scrollIntoView: true,
                        });
                        return true;
                    },
                }),
                EditorView.updateListener.of((update) => {
                    if (update.transactions.some((tr) => tr.docChanged && !tr.annotation(programChange))) onChange();
                }),
            ],
        }),
    });
    return {
        view,
        text: () => view.state.doc.toString(),
        length: () => view.state.doc.length,
        focus: () => view.focus(),
        destroy: () => view.destroy(),
        // Replaces the selection by `insert` as typing would: one undo step, the caret behind it, in view.
        insert(insert) {
            view.dispatch(view.state.replaceSelection(insert), { userEvent: "input.paste", scrollIntoView: true });
        },
        // Puts `insert` in place of [from, to) as a save that rewrote the front matter does: the selection and the
        // view stay with the text they were in, and undo does not take the program's change back.
        replaceText(from, to, insert) {
            view.dispatch({
                changes: { from, to, insert },
                annotations: [Transaction.addToHistory.of(false), programChange.of(true)],
            });
        },
        select(anchor, head = anchor) {
            view.dispatch({ selection: EditorSelection.single(anchor, head), scrollIntoView: true });
        },
        selection: () => view.state.selection.main,
    };
}

// The editor view that an element of the page belongs to, for scripts that look at it from outside (the tests).
export function viewOf(element) {
    return EditorView.findFromDOM(element);
}
