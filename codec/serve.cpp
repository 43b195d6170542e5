int serve(char**){return 2;}
