// Conversations of the chat history and the text a reply is kept as.
#include "core/session/chat_threads.h"

#include <gtest/gtest.h>

namespace zelo::session {
namespace {

TEST(ChatThreads, TheActiveThreadStartsAfterTheLastNewChatMarker) {
  ChatMessage turkish = ChatMessage::assistant_reply("Yeni sohbet başlatıldı", 1);
  turkish.role = ChatRole::System;
  ChatMessage not_a_marker = ChatMessage::assistant_reply("New chat started.", 1);  // an assistant's words
  const std::vector<ChatMessage> all{ChatMessage::user_turn("a", "chat", "", {}, {}, 1),
                                     ChatMessage::new_chat_marker(2),
                                     ChatMessage::user_turn("b", "chat", "", {}, {}, 3), turkish, not_a_marker};
  EXPECT_TRUE(is_new_chat_marker_message(all[1]));
  EXPECT_TRUE(is_new_chat_marker_message(turkish));
  EXPECT_FALSE(is_new_chat_marker_message(not_a_marker));
  const std::vector<ChatMessage> active = get_active_thread_messages(all);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].content, QStringLiteral("New chat started."));
  EXPECT_EQ(get_active_thread_messages({all[0]}).size(), 1u) << "no marker: the whole list";
}

TEST(ChatThreads, ARepliesThoughtBlocksAreRemovedBeforeItIsKept) {
  struct Case {
    const char* text;
    const char* kept;
  };
  for (const Case& c : {
           Case{"<thought>plan</thought> Answer ", "Answer"},
           Case{"A<THOUGHT>x</Thought>B<thought kind=\"deep\">y\nz</thought>C", "ABC"},
           Case{"<thought>a<thought>b</thought>rest", "rest"},  // to the nearest closer
           Case{"Answer<thought>cut off", "Answercut off"},     // a lone opener goes alone
           Case{"stray</thought> close", "stray close"},
           Case{"<thoughts>not a tag</thoughts>", "<thoughts>not a tag</thoughts>"},
           Case{"one\n\n\n\n<thought>x</thought>two", "one\n\ntwo"},
           // The local models' own form is the same thing; each word closes
           // its own block.
           Case{"<think>\nplan\n</think>\n\nAnswer", "Answer"},
           Case{"A<THINK mode=\"x\">p</Think>B", "AB"},
           Case{"<think>a</thought>b</think>C", "C"},
           Case{"<thought>lone <think>x</think>tail", "lone tail"},
           Case{"<thinking>kept</thinking>", "<thinking>kept</thinking>"},
           Case{"", ""},
           // Without tags: the blank space around goes, a run of blank
           // lines still becomes one.
           Case{"  plain reply \n\n", "plain reply"},
           Case{"one\n\n\n\ntwo", "one\n\ntwo"},
           Case{"one\r\n\r\n\r\ntwo", "one\r\n\r\n\r\ntwo"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_assistant_thought_tags(QString::fromUtf8(c.text)), QString::fromUtf8(c.kept));
  }
}

}  // namespace
}  // namespace zelo::session
