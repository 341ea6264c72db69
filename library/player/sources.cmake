# (the players come with their own sources)
