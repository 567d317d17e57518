/*
 * Serves the MCP tools: mcp_tools_list describes each tool with a JSON input schema, and
 * mcp_tools_call sends one tools/call request by name to its handler. Handlers take their
 * arguments as strings, find notes through a fresh vault scan that keeps links within the vault,
 * and answer with a text tool result, marked "isError" on failure. A JSON-RPC error is kept for a
 * malformed call: missing params, name or a required argument, or an unknown tool. Writing and
 * deleting check the read-write flag themselves, so a client that calls them in read-only mode
 * gets a tool error.
 */
#include "mcp/tools.h"

#include "common/json_write.h"
#include "common/text.h"
#include "search/search.h"
#include "vault/vault.h"

namespace tavelo {

namespace {

using json = nlohmann::json;

json string_property(std::string_view description) {
    return json{{"type", "string"}, {"description", description}};
}

json tool(std::string_view name, std::string_view description, json properties, std::vector<std::string> required) {
    json schema{{"type", "object"}, {"properties", std::move(properties)}};
    // The "required" key is set only when a property is required, so the list_notes schema has no
    // "required" array at all.
    if (!required.empty()) schema["required"] = required;
    return json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// A result holds one text item in "content"; "isError" is absent on success rather than false.
json tool_text(std::string text, bool is_error = false) {
    json result{{"content", json::array({json{{"type", "text"}, {"text", std::move(text)}}})}};
    if (is_error) result["isError"] = true;
    return result;
}

json tool_error(std::string text) { return tool_text(std::move(text), true); }

JsonRpcError invalid_params(std::string message) { return JsonRpcError{kJsonRpcInvalidParams, std::move(message)}; }

// An argument counts only when the arguments are an object and the value is a string.
std::optional<std::string> string_argument(const json& arguments, const char* key) {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find(key);
    // A non-string value such as {"path": 5} counts as missing, so the handler answers with
    // invalid params.
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}


// A language model reaches no file outside the vault: every tool sees the vault as a scan that keeps within
// its real folder shows it, and a note that links outside is refused by name before it is read or written.
NoteScan notes_within(const std::filesystem::path& root, const NoteVisitor* visit = nullptr) {
    return scan_vault(root, visit, LinkReach::within_vault);
}

// Each call scans the vault again, so a note created or deleted by an earlier call is seen at
// once.
Result<std::string> find_note(const std::filesystem::path& root, std::string_view query) {
    return resolve_note_query(notes_within(root), query);
}

json list_notes(const json& arguments, const std::filesystem::path& root) {
    ListingPass pass;
    const NoteVisitor visitor = pass.visitor();
    // The pass's visitor runs during this same scan, and take hands over what it gathered.
    std::vector<NoteMeta> notes = pass.take(notes_within(root, &visitor));
    // The category filter applies only when a string was given; otherwise every scanned note is
    // listed.
    if (auto category = string_argument(arguments, "category")) retain_category(notes, *category);
    return tool_text(note_list_json_pretty(notes));
}

std::variant<json, JsonRpcError> read_note(const json& arguments, const std::filesystem::path& root) {
    auto path = string_argument(arguments, "path");
    if (!path) return invalid_params("Missing 'path' argument");
    auto rel = find_note(root, *path);
    if (!rel) return tool_error(msg("Error resolving note path: {}", rel.error()));
    // The matched note is checked against the vault's real folder before any read, so a note that
    // links outside gives a tool error, not its contents.
    if (auto inside = resolve_note_within_vault(root, *rel); !inside)
        return tool_error(msg("Error reading note: {}", inside.error()));
    auto text = read_note_raw(root, *rel);
    if (!text) return tool_error(msg("Error reading note: {}", text.error()));
    return tool_text(std::move(*text));
}

std::variant<json, JsonRpcError> search_notes(const json& arguments, const std::filesystem::path& root) {
    auto query = string_argument(arguments, "query");
    if (!query) return invalid_params("Missing 'query' argument");
    SearchPass pass(*query);
    const NoteVisitor visitor = pass.visitor();
    const auto hits = pass.take(notes_within(root, &visitor));
    // No hits gives a message rather than an empty text.
    if (hits.empty()) return tool_text("No results found.");
    std::string text;
    for (const auto& hit : hits) {
        // Each hit gives a score and path line, its title, tags if any, one excerpt per snippet
        // with matches wrapped in "**", and a blank line after.
        text += msg("[Score: {}] Path: {}\n", hit.score, hit.note.path);
        text += msg("  Title: {}\n", hit.note.title);
        if (!hit.note.tags.empty()) {
            std::string tags;
            // Tags {"dev", "cpp"} join to "dev, cpp".
            for (const auto& tag : hit.note.tags) tags += (tags.empty() ? "" : ", ") + tag;
            text += msg("  Tags: {}\n", tags);
        }
        for (const auto& snippet : hit.snippets) text += msg("  Excerpt: {}\n", snippet_as_text(snippet, "**", "**"));
        text += '\n';
    }
    return tool_text(std::move(text));
}

std::variant<json, JsonRpcError> write_note(const json& arguments, const std::filesystem::path& root,
                                            bool read_write) {
    // Checked before the arguments, so a read-only server refuses even a call that lacks "path".
    if (!read_write)
        return tool_error("Error: Write operations are disabled because this MCP server is in read-only mode.");
    auto path = string_argument(arguments, "path");
    if (!path) return invalid_params("Missing 'path' argument");
    auto content = string_argument(arguments, "content");
    if (!content) return invalid_params("Missing 'content' argument");

    std::string target;
    // An existing match is overwritten only after the same within-vault check that reading uses.
    if (auto found = find_note(root, *path)) {
        target = std::move(*found);
        if (auto inside = resolve_note_within_vault(root, target); !inside)
            return tool_error(msg("Error saving note: {}", inside.error()));
    } else {
        // Whatever the resolver's reason (no match, ambiguity, a bad path), the client meant a new note.
        NoteTarget wanted = note_target_from_path(*path);
        // The folder the note would be made in, as create_note trims the category, must not be a link out
        // of the vault (nor lie below one): the new note, and any folder made for it, would land there.
        const std::string folder = trim_slashes(trim_white_space(to_valid_utf8(wanted.category)));
        // Only a named folder other than "Uncategorized" is resolved; for "Work/meeting" the
        // folder "Work" is refused when it resolves to a place outside the vault, and a folder
        // that does not resolve is left to create_note.
        if (!folder.empty() && folder != "Uncategorized") {
            if (auto place = resolve_note_path(root, folder); place && !lies_within_vault(root, *place))
                return tool_error(msg("Error creating note: category links outside the vault: {}", folder));
        }
        // The note is made first, then written by the same save as an existing note.
        auto created = create_note(root, wanted.name, wanted.category);
        if (!created) return tool_error(msg("Error creating note: {}", created.error()));
        target = created->meta.path;
    }
    auto saved = save_note(root, target, *content);
    if (!saved) return tool_error(msg("Error saving note: {}", saved.error()));
    // The reply names the path save_note reports, which may differ from the text the client sent.
    return tool_text(msg("Successfully saved note to {}", saved->meta.path));
}

std::variant<json, JsonRpcError> delete_note(const json& arguments, const std::filesystem::path& root,
                                             bool read_write) {
    if (!read_write)
        return tool_error("Error: Delete operations are disabled because this MCP server is in read-only mode.");
    auto path = string_argument(arguments, "path");
    if (!path) return invalid_params("Missing 'path' argument");
    // A note that links outside the vault can be deleted: the trash takes the link, never what it leads to.
    auto rel = find_note(root, *path);
    if (!rel) return tool_error(msg("Error resolving note path: {}", rel.error()));
    if (auto trashed = trash_note(root, *rel); !trashed)
        return tool_error(msg("Error deleting note: {}", trashed.error()));
    return tool_text(msg("Successfully deleted/trashed note {}", *rel));
}

}  // namespace

json mcp_tools_list(bool read_write) {
    json tools = json::array();
    // No property is required, so the filter may be left out.
    tools.push_back(tool("list_notes",
                         "List all markdown notes in the vault, showing their paths, names, titles, categories, "
                         "tags, and update times.",
                         json{{"category", string_property("Optional category filter to list only notes under a "
                                                           "specific category folder")}},
                         {}));
    tools.push_back(tool("read_note", "Read the complete raw markdown contents of a note by its name or path.",
                         json{{"path", string_property("The name or path of the note (e.g. 'Projects/TODO' or "
                                                       "'TODO')")}},
                         {"path"}));
    tools.push_back(tool("search_notes",
                         "Perform a full-text search across all notes in the vault using Tavelo's search query "
                         "syntax. Supports terms, exact phrases, category filtering, and tags.",
                         json{{"query", string_property("Search query terms (e.g., tags like 'tag:dev', category "
                                                        "filter 'category:Projects', exact phrase '\"hello world\"', "
                                                        "or standard terms)")}},
                         {"query"}));
    // Write and delete are listed only in read-write mode; the dispatcher below still routes them,
    // and their handlers refuse.
    if (read_write) {
        tools.push_back(tool("write_note", "Create a new note or overwrite an existing note with new markdown content.",
                             json{{"path", string_property("The target note path relative to the vault root (e.g., "
                                                           "'Work/meeting' or just 'meeting')")},
                                  {"content", string_property("The complete markdown content to write to the note")}},
                             {"path", "content"}));
        tools.push_back(tool("delete_note", "Move a note to the operating system's trash.",
                             json{{"path", string_property("The path or name of the note to delete")}}, {"path"}));
    }
    return json{{"tools", std::move(tools)}};
}

std::variant<json, JsonRpcError> mcp_tools_call(const std::optional<json>& params, const std::filesystem::path& root,
                                                bool read_write) {
    // An absent params value and a JSON null are both a malformed call.
    if (!params || params->is_null()) return invalid_params("Missing params");
    const json& p = *params;
    if (!p.is_object() || p.empty() || !p.contains("name") || !p["name"].is_string())
        return invalid_params("Missing 'name' in tools/call params");
    const std::string name = p["name"].get<std::string>();
    // Absent arguments become an empty object; arguments that are not an object pass through, and
    // string_argument then finds no key in them.
    const json arguments = p.contains("arguments") ? p["arguments"] : json::object();

    if (name == "list_notes") return list_notes(arguments, root);
    if (name == "read_note") return read_note(arguments, root);
    if (name == "search_notes") return search_notes(arguments, root);
    if (name == "write_note") return write_note(arguments, root, read_write);
    if (name == "delete_note") return delete_note(arguments, root, read_write);
    // An unknown name is a JSON-RPC error, not a tool result with "isError".
    return JsonRpcError{kJsonRpcMethodNotFound, msg("Tool not found: {}", name)};
}

NoteTarget note_target_from_path(std::string_view path) {
    // Both "/" and "\" count as separators; the last one splits category from name.
    const std::size_t sep = path.find_last_of("/\\");
    const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
    NoteTarget target;
    target.category = sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep));
    // A path ending in a separator, ".", or ".." has no usable last part, so the whole path goes
    // to trim_md_suffix.
    if (last.empty() || last == "." || last == "..") {
        target.name = trim_md_suffix(path);
        return target;
    }
    std::string_view stem = last;
    const std::size_t dot = last.rfind('.');
    // Everything from the last dot is dropped unless the dot opens the name: "Work/a.b.md" gives
    // category "Work" and stem "a.b", while ".hidden" stays whole.
    if (dot != std::string_view::npos && dot != 0) stem = last.substr(0, dot);
    target.name = trim_md_suffix(stem);
    return target;
}

}  // namespace tavelo
